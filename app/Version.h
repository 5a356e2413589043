// The program's version and date, as the caption and --version show them.
#pragma once

inline constexpr const char* KerolinVersion = "0.2";
inline constexpr const char* KerolinDate = "2000-12/22";
