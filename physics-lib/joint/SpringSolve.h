#pragma once
// The vehicle's springs and dampers of one step, integrated implicitly and
// together: each wheel's push moves and turns the chassis under every other
// wheel, so the pushes solve one small linear system,
//   (A + softness) push = target - speed,
// a row per wheel, where A[i][j] is the speed along wheel i's normal that a
// unit push at wheel j gives the chassis point over wheel i. The matrix is
// symmetric and positive definite; a wheel whose push would pull leaves the
// ground's hold and the rest solve again, so no push is negative. Stable
// for any stiffness, damping, number of wheels and chassis inertia, where
// pushing each wheel by its own spring with the whole chassis's mass
// (Bullet's raycast vehicle) is not.
//
// The storage is made when wheels are added (Reserve), never in the step.
#include <cstddef>
#include <vector>

namespace qphys {

class SpringSolve {
public:
  // Makes room for systems of up to `wheels` wheels; the only call that
  // allocates.
  void Reserve(size_t wheels) {
    if (wheels <= capacity_) return;
    capacity_ = wheels;
    matrix_.assign(wheels * wheels, 0.0);
    factor_.assign(wheels * wheels, 0.0);
    rhs_.assign(wheels, 0.0);
    x_.assign(wheels, 0.0);
    push_.assign(wheels, 0.0f);
    at_.assign(wheels, 0);
    pushing_.assign(wheels, 0);
  }
  // Starts a step's system of `wheels` wheels; false (and an empty system)
  // when that is more than was reserved.
  bool Begin(size_t wheels) {
    n_ = wheels <= capacity_ ? wheels : 0;
    return n_ == wheels;
  }
  size_t Size() const { return n_; }
  // Entry (i, j) of A + softness; only i >= j is read (the matrix is
  // symmetric).
  double& Entry(size_t i, size_t j) { return matrix_[i * capacity_ + j]; }
  // Wheel i's right-hand side: target - speed.
  double& Rhs(size_t i) { return rhs_[i]; }

  // Solves for the pushes (impulses, none negative); all 0 when the system
  // is singular.
  void Solve();
  // Wheel i's push after Solve.
  float Push(size_t i) const { return push_[i]; }

private:
  // A pivot at or below this means the wheels' system is singular (no
  // wheel can be pushed independently of the others).
  static constexpr double kSingularPivot = 1e-12;

  // Solves the system of the wheels at_[0 .. m) into x_ by LDL^T (the
  // factor's strict lower part holds L, its diagonal D); false when singular.
  bool SolveSubset(size_t m);

  size_t capacity_ = 0, n_ = 0;
  std::vector<double> matrix_, factor_, rhs_, x_;
  std::vector<float> push_;
  std::vector<size_t> at_;
  std::vector<unsigned char> pushing_;
};

inline bool SpringSolve::SolveSubset(size_t m) {
  const size_t c = capacity_;
  double* f = factor_.data();
  for (size_t r = 0; r < m; ++r) {
    for (size_t k = 0; k <= r; ++k) {
      const size_t i = at_[r], j = at_[k];
      double v = i >= j ? matrix_[i * c + j] : matrix_[j * c + i];
      for (size_t p = 0; p < k; ++p) v -= f[r * c + p] * f[k * c + p] * f[p * c + p];
      if (k < r) {
        f[r * c + k] = v / f[k * c + k];
      } else {
        if (!(v > kSingularPivot)) return false;
        f[r * c + r] = v;
      }
    }
  }
  // L y = b, then D L^T x = y.
  for (size_t r = 0; r < m; ++r) {
    double v = rhs_[at_[r]];
    for (size_t p = 0; p < r; ++p) v -= f[r * c + p] * x_[p];
    x_[r] = v;
  }
  for (size_t r = m; r-- > 0;) {
    double v = x_[r] / f[r * c + r];
    for (size_t p = r + 1; p < m; ++p) v -= f[p * c + r] * x_[p];
    x_[r] = v;
  }
  return true;
}

inline void SpringSolve::Solve() {
  const size_t n = n_;
  for (size_t i = 0; i < n; ++i) {
    push_[i] = 0.0f;
    pushing_[i] = 1;
  }
  // Each round lets go of at most one wheel, so n rounds always end it.
  for (size_t round = 0; round < n; ++round) {
    size_t m = 0;
    for (size_t i = 0; i < n; ++i)
      if (pushing_[i]) at_[m++] = i;
    if (m == 0) return;
    if (!SolveSubset(m)) {
      for (size_t i = 0; i < n; ++i) push_[i] = 0.0f;
      return;
    }
    // The wheel that would pull hardest leaves the ground's hold.
    size_t worst = m;
    for (size_t k = 0; k < m; ++k)
      if (x_[k] < 0 && (worst == m || x_[k] < x_[worst])) worst = k;
    if (worst == m) {
      for (size_t k = 0; k < m; ++k) push_[at_[k]] = float(x_[k]);
      return;
    }
    pushing_[at_[worst]] = 0;
  }
}

}  // namespace qphys
