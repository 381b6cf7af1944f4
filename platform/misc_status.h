// Bits of the miscellaneous status a control declares to its container.
#pragma once

#include <cstdint>

namespace plx::olemisc {

inline constexpr std::uint32_t RECOMPOSEONRESIZE = 0x1;
inline constexpr std::uint32_t CANTLINKINSIDE = 0x10;
inline constexpr std::uint32_t INSIDEOUT = 0x80;
inline constexpr std::uint32_t ACTIVATEWHENVISIBLE = 0x100;
// The container shows nothing of such a control while the host runs.
inline constexpr std::uint32_t INVISIBLEATRUNTIME = 0x400;
inline constexpr std::uint32_t SETCLIENTSITEFIRST = 0x20000;

}  // namespace plx::olemisc
