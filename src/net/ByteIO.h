#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace kt
{

/**
    One datagram being built: at most 1400 bytes, little-endian numbers, strings as a 16-bit byte
    count and UTF-8 bytes. A write that does not fit writes nothing and marks the writer as
    overflowed; later writes that fit are still made, but an overflowed writer is never sent.
    Lives on the stack; never allocates.
*/
class ByteWriter
{
public:
    static constexpr int capacity = 1400;

    void u8(uint8_t v) noexcept { put(&v, 1); }
    void u16(uint16_t v) noexcept;
    void u32(uint32_t v) noexcept;
    void i64(int64_t v) noexcept;
    void f32(float v) noexcept;
    void bytes(const void* data, int size) noexcept { put(data, size); }

    /** The text's UTF-8 bytes cut to at most maxBytes (by bytes; a multi-byte character may be
        split), as a 16-bit count and the bytes. The count and the bytes are checked separately. */
    void str(const std::string& text, int maxBytes) noexcept;

    const uint8_t* data() const noexcept { return buffer; }
    int size() const noexcept { return length; }
    bool overflowed() const noexcept { return overflow; }

private:
    void put(const void* data, int size) noexcept;

    uint8_t buffer[capacity];
    int length = 0;
    bool overflow = false;
};

/**
    One received datagram being read. A read that would run past the end reads nothing, returns
    0 (or an empty string) and clears the ok flag for good; a handler reads all its fields and
    acts only if ok() still holds after the last one.
*/
class ByteReader
{
public:
    ByteReader(const void* data, int size, int position = 0) noexcept
        : bytes(static_cast<const uint8_t*>(data)), count(size < 0 ? 0 : size), pos(position)
    {
    }

    uint8_t u8() noexcept;
    uint16_t u16() noexcept;
    uint32_t u32() noexcept;
    int64_t i64() noexcept;
    float f32() noexcept;

    /** Copies size raw bytes into dest; on a short read dest is zero-filled and ok() clears. */
    void raw(void* dest, int size) noexcept;

    /** A 16-bit count and that many bytes as UTF-8; empty when the count is 0 or the first byte
        is 0. */
    std::string str();

    bool ok() const noexcept { return good; }
    int position() const noexcept { return pos; }
    int remaining() const noexcept { return good ? count - pos : 0; }

private:
    bool take(void* dest, int size) noexcept;

    const uint8_t* bytes;
    int count;
    int pos;
    bool good = true;
};

} // namespace kt
