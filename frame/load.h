// Loading and unloading the library.
#pragma once

#include <cstdint>

namespace torvel {

// The entry routine: what the host runs once when it loads the library.
// Nonzero lets the load complete. The local heap it would set up has no
// counterpart on flat memory.
std::uint16_t entry_routine(std::uint16_t instance, std::uint16_t data_segment, std::uint16_t heap_size,
                            const char *command_line);

// Sets both services to their state at load (no root registered, every
// cache slot free); cannot fail, returns 1.
std::uint16_t lib_init(std::uint16_t instance, std::uint16_t data_segment, std::uint16_t heap_size,
                       const char *command_line);

// The local heap size of the module: 1024 bytes.
inline constexpr std::uint16_t local_heap_size = 1024;

} // namespace torvel
