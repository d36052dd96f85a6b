/*
 * Computes dot products of a double query with float vectors, and cosine similarity on top of
 * them. At program start the widest implementation the processor supports goes into a function
 * pointer, and cosineTo calls through it. The vector versions share one shape: wide steps into
 * four accumulators, a sum of the lanes, then a scalar loop for the leftover elements. dotUsing
 * bypasses that choice and runs the implementation its caller names.
 */
#include "internal/embeddings/kernel.h"

#include <immintrin.h>

#include <cmath>

namespace zz::embeddings {

namespace {

// Leftover elements join d0: with n = 7, one step takes four and the tail loop three.
double dotPortable(const double* q, const float* b, std::size_t n) {
  double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    d0 += q[i] * b[i];
    d1 += q[i + 1] * b[i + 1];
    d2 += q[i + 2] * b[i + 2];
    d3 += q[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) d0 += q[i] * b[i];
  return (d0 + d1) + (d2 + d3);
}

// Adds the upper half to the lower, then the two sums: (1, 2, 3, 4) becomes (4, 6) and then 10.
__attribute__((target("avx2,fma"))) double hsum(__m256d v) {
  __m128d lo = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(lo, _mm_unpackhi_pd(lo, lo)));
}

// Sixteen floats per step into four accumulators, so the fused
// multiply-adds of one step do not wait on each other.
__attribute__((target("avx2,fma"))) double dotAvx2(const double* q, const float* b, std::size_t n) {
  __m256d d0 = _mm256_setzero_pd(), d1 = d0, d2 = d0, d3 = d0;
  std::size_t i = 0;
  // The loads are unaligned ones, so neither array needs special alignment. With n = 35, two steps
  // cover 32 elements and the tail loop the last 3.
  for (; i + 16 <= n; i += 16) {
    __m256 v0 = _mm256_loadu_ps(b + i);
    __m256 v1 = _mm256_loadu_ps(b + i + 8);
    d0 = _mm256_fmadd_pd(_mm256_loadu_pd(q + i), _mm256_cvtps_pd(_mm256_castps256_ps128(v0)), d0);
    d1 = _mm256_fmadd_pd(_mm256_loadu_pd(q + i + 4), _mm256_cvtps_pd(_mm256_extractf128_ps(v0, 1)), d1);
    d2 = _mm256_fmadd_pd(_mm256_loadu_pd(q + i + 8), _mm256_cvtps_pd(_mm256_castps256_ps128(v1)), d2);
    d3 = _mm256_fmadd_pd(_mm256_loadu_pd(q + i + 12), _mm256_cvtps_pd(_mm256_extractf128_ps(v1, 1)), d3);
  }
  double d = hsum(_mm256_add_pd(_mm256_add_pd(d0, d1), _mm256_add_pd(d2, d3)));
  for (; i < n; ++i) d += q[i] * b[i];
  return d;
}

// The same with 512-bit registers: twice the work per instruction, which
// keeps the loop ahead of memory on one core.
__attribute__((target("avx512f"))) double dotAvx512(const double* q, const float* b, std::size_t n) {
  __m512d d0 = _mm512_setzero_pd(), d1 = d0, d2 = d0, d3 = d0;
  std::size_t i = 0;
  // The masked conversion, and the sum through memory, take no undefined
  // source register (GCC warns about those in its intrinsics).
  constexpr __mmask8 kAll = 0xFF;
  for (; i + 32 <= n; i += 32) {
    d0 = _mm512_fmadd_pd(_mm512_loadu_pd(q + i), _mm512_maskz_cvtps_pd(kAll, _mm256_loadu_ps(b + i)), d0);
    d1 = _mm512_fmadd_pd(_mm512_loadu_pd(q + i + 8), _mm512_maskz_cvtps_pd(kAll, _mm256_loadu_ps(b + i + 8)), d1);
    d2 = _mm512_fmadd_pd(_mm512_loadu_pd(q + i + 16), _mm512_maskz_cvtps_pd(kAll, _mm256_loadu_ps(b + i + 16)), d2);
    d3 = _mm512_fmadd_pd(_mm512_loadu_pd(q + i + 24), _mm512_maskz_cvtps_pd(kAll, _mm256_loadu_ps(b + i + 24)), d3);
  }
  double lanes[8];
  _mm512_storeu_pd(lanes, _mm512_add_pd(_mm512_add_pd(d0, d1), _mm512_add_pd(d2, d3)));
  double d = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  for (; i < n; ++i) d += q[i] * b[i];
  return d;
}

using Dot = double (*)(const double*, const float*, std::size_t);

Dot pickDot() {
  if (dotSupported(DotImpl::kAvx512)) return dotAvx512;
  if (dotSupported(DotImpl::kAvx2)) return dotAvx2;
  return dotPortable;
}

const Dot kDot = pickDot();

}  // namespace

bool dotSupported(DotImpl impl) {
  // The initializer of kDot gets here during static initialization, so the processor data is set
  // up before it is queried.
  __builtin_cpu_init();
  switch (impl) {
    case DotImpl::kPortable: return true;
    case DotImpl::kAvx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case DotImpl::kAvx512: return __builtin_cpu_supports("avx512f");
  }
  return false;
}

// Does not check the processor: ask dotSupported first, since an instruction the processor lacks
// ends the program.
double dotUsing(DotImpl impl, const double* q, const float* b, std::size_t n) {
  switch (impl) {
    case DotImpl::kAvx2: return dotAvx2(q, b, n);
    case DotImpl::kAvx512: return dotAvx512(q, b, n);
    case DotImpl::kPortable: break;
  }
  return dotPortable(q, b, n);
}

PreparedQuery::PreparedQuery(std::span<const float> q) : values(q.begin(), q.end()), normSq(normSquared(q)) {}

double normSquared(std::span<const float> v) {
  double n = 0;
  // The product of two floats fits a double exactly, so only the additions round.
  for (float x : v) n += double(x) * x;
  return n;
}

double cosineTo(const PreparedQuery& q, const float* b, double bNormSq) {
  // A zero norm would make the division 0/0, a NaN that no comparison of scores can order.
  if (q.normSq == 0 || bNormSq == 0) return 0;
  return kDot(q.values.data(), b, q.values.size()) / (std::sqrt(q.normSq) * std::sqrt(bNormSq));
}

}  // namespace zz::embeddings
