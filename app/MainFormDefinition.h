// The main window's stored definition ("TPF0" bytes), generated at build time by
// kerolin_formgen and linked into the program.
#pragma once

#include <cstddef>
#include <cstdint>

extern const std::uint8_t MainFormDefinition[];
extern const std::size_t MainFormDefinitionSize;
