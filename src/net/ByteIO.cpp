/*
 * Reads and writes the fields of a datagram in fixed byte arrays, little-endian byte by byte
 * through storeLE and loadLE, so the layout is the same on any host. ByteWriter appends through
 * put, which writes nothing that does not fit and sets the overflow flag. ByteReader consumes
 * through take, which clears the ok flag on a short read, so every later read also fails and
 * returns zero.
 */
#include "net/ByteIO.h"

namespace kt
{
namespace
{
template <typename T> void storeLE(uint8_t* out, T v) noexcept
{
    for (size_t i = 0; i < sizeof(T); ++i)
        out[i] = (uint8_t) ((uint64_t) v >> (8 * i));
}

template <typename T> T loadLE(const uint8_t* in) noexcept
{
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= (uint64_t) in[i] << (8 * i);
    return (T) v;
}
} // namespace

void ByteWriter::put(const void* data, int size) noexcept
{
    // Comparing against capacity - length, not length + size, keeps a huge size from overflowing
    // the sum; a negative size also counts as overflow.
    if (size < 0 || size > capacity - length)
    {
        overflow = true;
        return;
    }
    if (size > 0)
        std::memcpy(buffer + length, data, (size_t) size);
    length += size;
}

void ByteWriter::u16(uint16_t v) noexcept
{
    uint8_t b[2];
    storeLE(b, v);
    put(b, 2);
}

void ByteWriter::u32(uint32_t v) noexcept
{
    uint8_t b[4];
    storeLE(b, v);
    put(b, 4);
}

void ByteWriter::i64(int64_t v) noexcept
{
    uint8_t b[8];
    storeLE(b, (uint64_t) v);
    put(b, 8);
}

void ByteWriter::f32(float v) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
}

void ByteWriter::str(const std::string& text, int maxBytes) noexcept
{
    // The limit is held to 0 … 65535 so the count fits its 16-bit prefix: a 10-byte text with
    // maxBytes 4 writes count 4, then 4 bytes.
    const int n = (int) std::min<size_t>(text.size(), (size_t) std::max(0, std::min(maxBytes, 65535)));
    u16((uint16_t) n);
    put(text.data(), n);
}

bool ByteReader::take(void* dest, int size) noexcept
{
    // Once good is false, every later take fails, even one that would fit.
    if (!good || size < 0 || size > count - pos)
    {
        good = false;
        return false;
    }
    if (size > 0)
        std::memcpy(dest, bytes + pos, (size_t) size);
    pos += size;
    return true;
}

uint8_t ByteReader::u8() noexcept
{
    uint8_t v = 0;
    take(&v, 1);
    return v;
}

uint16_t ByteReader::u16() noexcept
{
    uint8_t b[2];
    return take(b, 2) ? loadLE<uint16_t>(b) : 0;
}

uint32_t ByteReader::u32() noexcept
{
    uint8_t b[4];
    return take(b, 4) ? loadLE<uint32_t>(b) : 0;
}

int64_t ByteReader::i64() noexcept
{
    uint8_t b[8];
    return take(b, 8) ? (int64_t) loadLE<uint64_t>(b) : 0;
}

float ByteReader::f32() noexcept
{
    const uint32_t bits = u32();
    float v;
    std::memcpy(&v, &bits, 4);
    return good ? v : 0.0f;
}

void ByteReader::raw(void* dest, int size) noexcept
{
    if (!take(dest, size) && size > 0)
        std::memset(dest, 0, (size_t) size);
}

std::string ByteReader::str()
{
    const uint16_t n = u16();
    if (!good || n > count - pos)
    {
        good = false;
        return {};
    }
    const auto* start = bytes + pos;
    pos += n;
    // The field's bytes are consumed before this check, so reading continues after the field even
    // when a leading zero makes the result empty.
    if (n == 0 || start[0] == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(start), n);
}

} // namespace kt
