// The asset archive's layout, shared by the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>

// All fields are unsigned 32-bit little-endian. The header is four bytes the reader ignores,
// then the index's offset and size.
constexpr size_t kArchiveHeaderSize = 12;
// The four bytes every archive qvok writes starts with.
constexpr char kArchiveSignature[] = "QVOK";
constexpr size_t kArchiveSignatureSize = 4;
constexpr size_t kArchiveIndexFieldsOffset = 4;

// Each index entry is a head (name_length, data_offset, size, stored_size, then opaque bytes
// carried along unread) followed by the name's bytes.
constexpr size_t kArchiveEntryHeadSize = 36;
constexpr size_t kArchiveOpaqueSize = 20;

// Positions and sizes are read with signed 32-bit values, so every field stays below 2^31.
constexpr uint64_t kArchiveFieldLimit = uint64_t{1} << 31;
