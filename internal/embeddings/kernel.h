#pragma once
// The inner loop of every query: dot products of a query with stored float32
// vectors, accumulated in double.

#include <cstddef>
#include <span>
#include <vector>

namespace zz::embeddings {

// A query prepared once: its values widened to double and its squared norm.
struct PreparedQuery {
  std::vector<double> values;
  double normSq = 0;
  explicit PreparedQuery(std::span<const float> q);
};

// The squared Euclidean norm of v, in double.
double normSquared(std::span<const float> v);

// Cosine similarity of the query and b (b holds q.values.size() floats and
// has the squared norm bNormSq); 0 when either norm is 0.
double cosineTo(const PreparedQuery& q, const float* b, double bNormSq);

// The dot product's implementations, for tests: each that the processor
// runs must agree with the others.
enum class DotImpl { kPortable, kAvx2, kAvx512 };
bool dotSupported(DotImpl impl);
double dotUsing(DotImpl impl, const double* q, const float* b, std::size_t n);

}  // namespace zz::embeddings
