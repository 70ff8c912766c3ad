// The renderer's four-lane vector type, the instruction sets it is built for, and small
// helpers on them.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
 #include <immintrin.h>
 #define TAVO_SSE2 1
#else
 #define TAVO_SSE2 0
#endif

// GCC compiles the AVX2 kernels, between TAVO_BEGIN_AVX2 and TAVO_END_AVX2, for that
// instruction set alone; the rest of the program stays plain x86-64, and the kernels only run
// where the processor has AVX2.
#if TAVO_SSE2 && defined(__GNUC__) && ! defined(__clang__)
 #define TAVO_AVX2 1
 #define TAVO_BEGIN_AVX2 _Pragma ("GCC push_options") _Pragma ("GCC target (\"avx2\")")
 #define TAVO_END_AVX2 _Pragma ("GCC pop_options")
#else
 #define TAVO_AVX2 0
#endif

#if defined(__GNUC__) || defined(__clang__)
 #define TAVO_ALWAYS_INLINE __attribute__ ((always_inline))
 #define TAVO_NEVER_INLINE __attribute__ ((noinline))
#else
 #define TAVO_ALWAYS_INLINE
 #define TAVO_NEVER_INLINE
#endif

namespace tavo::render
{
#if defined(__GNUC__) || defined(__clang__)
using Lanes = float __attribute__ ((vector_size (16)));
using LaneBits = std::int32_t __attribute__ ((vector_size (16)));
#else
struct Lanes
{
    float v[4];
    float operator[] (int i) const noexcept { return v[i]; }
    friend Lanes operator+ (Lanes a, Lanes b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
    friend Lanes operator- (Lanes a, Lanes b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
    friend Lanes operator* (Lanes a, Lanes b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
};
#endif

inline Lanes loadLanes (const float* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeLanes (float* p, Lanes v) noexcept { std::memcpy (p, &v, sizeof v); }

inline std::int32_t bitsOf (float x) noexcept
{
    std::int32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}
} // namespace tavo::render
