// FILE given as "-": the table read from standard input. The library opens
// tables by name, so the bytes are saved in a temporary file first.
#pragma once

namespace CLI {
class Option;
}

namespace torvel::cli {

// Makes the FILE option take "-" for standard input.
CLI::Option *accept_standard_input(CLI::Option *file);

} // namespace torvel::cli
