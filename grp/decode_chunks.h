// The decoder's vector kernel, written once over simd_lanes.h and built once
// per instruction set. Internal to grp/; include only from kernels_*.cpp.
#pragma once

#include <cstdint>

#include "grp/grp_image.h"
#include "grp/kernels.h"
#include "grp/simd_lanes.h"

namespace grp::kernels {
namespace {

// Decodes the current row from cursor.at as far as kernels.h allows, in
// chunks of Lanes::kWidth bytes:
// - a chunk of values and lone pairs (count 0x82 right after a value) is 16
//   (or 32) pixels, the chunk itself with each count replaced by the byte
//   before it: one check, one store. Noise is made of such chunks.
// - any other chunk is taken token by token, each token one store of its
//   value (more for runs longer than a vector) and no branch on whether it
//   is a literal or a run. Whatever a token loop cannot take (a count where
//   a token starts, a count 0x80 or 0x81, a row end after a value, a limit)
//   ends the call.
void DecodeChunks(DecodeCursor& cursor) {
    constexpr int w = Lanes::kWidth;
    const std::uint8_t* const data = cursor.data;
    std::size_t at = cursor.at;
    const std::size_t end = cursor.end;
    std::uint8_t* o = cursor.out;
    std::uint8_t* const stop = cursor.stop;
    std::int64_t runs = cursor.runs, values = cursor.values;
    const Lanes::V pairCount = Lanes::Splat(kRunFlag + 2);

    while (at + w <= end) {
        const Lanes::V chunk = Lanes::Load(data + at);
        if (o + w <= stop) {
            const Lanes::V isPair = Lanes::Equal(chunk, pairCount);
            const Lanes::V before = Lanes::Load(data + at - 1);
            const std::uint32_t pairs = Lanes::HighBits(isPair);
            // Every high byte is 0x82, and the byte before each is a value.
            if (pairs == Lanes::HighBits(chunk) && Lanes::HighBits(Lanes::And(isPair, before)) == 0) {
                Lanes::Store(o, Lanes::Or(Lanes::And(isPair, before), Lanes::AndNot(isPair, chunk)));
                const unsigned count = Lanes::BitCount(pairs);
                o += w;
                at += w;
                runs += count;
                values += w - count;
                continue;
            }
        }
        // Tokens that start in this chunk; data[at + 1] <= data[end] stays inside.
        const std::size_t chunkEnd = at + w;
        while (at < chunkEnd) {
            const std::uint8_t v = data[at], next = data[at + 1];
            if (v > kMaxPixelIndex) goto done;  // a count or an end where a token starts
            if (next == kRowEnd || (next & 0xFEu) == kRunFlag) {
                // A literal that ends the row, or a count 0x80/0x81 (a fault).
                if (next == kRowEnd && o + 1 <= stop) {
                    *o++ = v;
                    ++at;
                    ++values;
                }
                goto done;
            }
            const unsigned isRun = next >> 7;
            const unsigned n = isRun != 0 ? next - kRunFlag : 1u;
            if (o + n > stop) goto done;
            const Lanes::V fill = Lanes::Splat(v);
            Lanes::Store(o, fill);
            for (unsigned k = w; k < n; k += w) Lanes::Store(o + k, fill);
            o += n;
            at += 1 + isRun;
            runs += isRun;
            ++values;
        }
    }
done:
    cursor.at = at;
    cursor.out = o;
    cursor.runs = runs;
    cursor.values = values;
}

}  // namespace
}  // namespace grp::kernels
