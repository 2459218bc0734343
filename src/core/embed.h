/*
 * Gives embedded bytes a C++ face: each symbol is a pair of extern C arrays marking where its
 * bytes begin and end.
 */
#pragma once
// Bytes linked into the executable by vokari_embed() in cmake/Embed.cmake.

#include <cstdint>
#include <span>

#define VOKARI_DECLARE_EMBEDDED(symbol)                           \
  extern "C" const uint8_t vokari_embedded_##symbol##_begin[];    \
  extern "C" const uint8_t vokari_embedded_##symbol##_end[];

// Needs the matching declaration in scope; the span's length is end minus begin, in bytes.
#define VOKARI_EMBEDDED(symbol)                                                   \
  std::span<const uint8_t>(vokari_embedded_##symbol##_begin,                      \
                           static_cast<size_t>(vokari_embedded_##symbol##_end -   \
                                               vokari_embedded_##symbol##_begin))
