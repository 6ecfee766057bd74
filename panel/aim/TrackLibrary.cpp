// Phase correlation with FFTW: the one part of aiming that needs it, built as
// libzelk_track.so and loaded with the first measure.
#include "ImageShift.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

namespace aim {

namespace {

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;

// The window without its mean, tapered to its edges (Hann), so that the edges do not
// correlate with themselves.
void Taper(const Gray& g, int x0, int y0, int w, int h, float* out) {
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += g.At(x0 + x, y0 + y);
  const float mean = static_cast<float>(sum / (double(w) * h));
  for (int y = 0; y < h; ++y) {
    const float wy = 0.5f - 0.5f * std::cos(2 * float(M_PI) * (y + 0.5f) / float(h));
    for (int x = 0; x < w; ++x) {
      const float wx = 0.5f - 0.5f * std::cos(2 * float(M_PI) * (x + 0.5f) / float(w));
      out[std::size_t(y) * std::size_t(w) + std::size_t(x)] = (g.At(x0 + x, y0 + y) - mean) * wx * wy;
    }
  }
}

// Where between pixels the peak lies, from its larger neighbour: a phase correlation's
// peak falls off as a sinc, not a parabola (Foroosh, Zerubia and Berthod, 2002).
double Vertex(double left, double mid, double right) {
  if (mid <= 0) return 0;
  if (right >= left) return right > 0 ? std::clamp(right / (right + mid), 0.0, 0.5) : 0;
  return left > 0 ? -std::clamp(left / (left + mid), 0.0, 0.5) : 0;
}

}  // namespace

Shift TrackFft(const Gray& a, int ax, int ay, const Gray& b, int bx, int by, int w, int h, double within) {
  Shift s;
  if (w < 8 || h < 8 || ax < 0 || ay < 0 || bx < 0 || by < 0 || ax + w > a.width || ay + h > a.height || bx + w > b.width ||
      by + h > b.height)
    return s;
  const int half = w / 2 + 1;  // the real transform keeps half the columns
  const std::size_t n = std::size_t(w) * std::size_t(h), nc = std::size_t(half) * std::size_t(h);
  FftwBuffer<float> ra(fftwf_alloc_real(n)), rb(fftwf_alloc_real(n));
  FftwBuffer<fftwf_complex> fa(fftwf_alloc_complex(nc)), fb(fftwf_alloc_complex(nc));
  if (!ra || !rb || !fa || !fb) return s;
  fftwf_plan forward = fftwf_plan_dft_r2c_2d(h, w, ra.get(), fa.get(), FFTW_ESTIMATE);
  fftwf_plan back = fftwf_plan_dft_c2r_2d(h, w, fa.get(), ra.get(), FFTW_ESTIMATE);
  Taper(a, ax, ay, w, h, ra.get());
  Taper(b, bx, by, w, h, rb.get());
  fftwf_execute_dft_r2c(forward, ra.get(), fa.get());
  fftwf_execute_dft_r2c(forward, rb.get(), fb.get());
  // The cross power spectrum, its magnitude taken out: only the phase (the shift) stays.
  auto* A = reinterpret_cast<std::complex<float>*>(fa.get());
  auto* B = reinterpret_cast<std::complex<float>*>(fb.get());
  for (std::size_t i = 0; i < nc; ++i) {
    const std::complex<float> c = B[i] * std::conj(A[i]);
    const float m = std::abs(c);
    A[i] = m > 1e-12f ? c / m : std::complex<float>(0, 0);
  }
  fftwf_execute_dft_c2r(back, fa.get(), ra.get());
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(back);
  const float* r = ra.get();
  std::size_t best = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (within >= 0) {
      const int x = int(i % std::size_t(w)), y = int(i / std::size_t(w));
      if (std::hypot(x > w / 2 ? x - w : x, y > h / 2 ? y - h : y) > within) continue;
    }
    if (best == n || r[i] > r[best]) best = i;
  }
  if (best == n) return s;
  const int px = int(best % std::size_t(w)), py = int(best / std::size_t(w));
  const auto at = [&](int x, int y) { return double(r[std::size_t((y + h) % h) * std::size_t(w) + std::size_t((x + w) % w)]); };
  s.dx = (px > w / 2 ? px - w : px) + Vertex(at(px - 1, py), at(px, py), at(px + 1, py));
  s.dy = (py > h / 2 ? py - h : py) + Vertex(at(px, py - 1), at(px, py), at(px, py + 1));
  s.peak = at(px, py) / double(n);
  // A true match stands far above the noise floor of the surface (about 1/sqrt(n)).
  s.found = s.peak > 6.0 / std::sqrt(double(n));
  return s;
}

}  // namespace aim

extern "C" __attribute__((visibility("default"))) aim::TrackFn zelk_track(int version) {
  return version == aim::kTrackLibraryVersion ? &aim::TrackFft : nullptr;
}
