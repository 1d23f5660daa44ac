// The one place where the command looks inside the library: the rule that a
// refused table breaks, from the library's own validation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace torvel::cli {

// Nothing when the library's validation accepts the image (the file's
// bytes) under the table options; otherwise the rule it breaks in plain
// words, with the byte offset and the value found there.
std::optional<std::string> explain_refusal(std::span<const std::uint8_t> image, std::uint32_t options);

} // namespace torvel::cli
