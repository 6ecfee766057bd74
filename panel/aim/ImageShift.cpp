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

Gray GrayFrom(const std::uint8_t* bgrx, int width, int height, int stride, int factor) {
  Gray g;
  factor = std::max(1, factor);
  g.width = width / factor;
  g.height = height / factor;
  if (g.width < 1 || g.height < 1) return {};
  g.px.assign(std::size_t(g.width) * std::size_t(g.height), 0.f);
  const float scale = 1.f / float(factor * factor);
  for (int y = 0; y < g.height * factor; ++y) {
    const std::uint8_t* row = bgrx + std::size_t(y) * std::size_t(stride);
    float* out = &g.px[std::size_t(y / factor) * std::size_t(g.width)];
    for (int x = 0; x < g.width * factor; ++x) {
      const std::uint8_t* p = row + std::size_t(x) * 4;
      out[x / factor] += (0.114f * p[0] + 0.587f * p[1] + 0.299f * p[2]) * scale;
    }
  }
  return g;
}

Gray Turned(const Gray& g, double focal, double panDeg, double tiltDeg) {
  Gray out;
  out.width = g.width;
  out.height = g.height;
  out.px.resize(g.px.size());
  if (g.width < 2 || g.height < 2 || focal <= 0) return g;
  const double pan = panDeg * M_PI / 180, tilt = tiltDeg * M_PI / 180;
  const double cx = g.width / 2.0, cy = g.height / 2.0;
  // Where each column and row of the turned picture comes from.
  std::vector<double> fromX(std::size_t(g.width)), fromY(std::size_t(g.height));
  for (int x = 0; x < g.width; ++x)
    fromX[std::size_t(x)] = std::clamp(cx + focal * std::tan(std::atan((x + 0.5 - cx) / focal) + pan) - 0.5, 0.0, g.width - 1.001);
  for (int y = 0; y < g.height; ++y)
    fromY[std::size_t(y)] = std::clamp(cy + focal * std::tan(std::atan((y + 0.5 - cy) / focal) + tilt) - 0.5, 0.0, g.height - 1.001);
  for (int y = 0; y < g.height; ++y) {
    const double sy = fromY[std::size_t(y)];
    const int y0 = int(sy);
    const float fy = float(sy - y0);
    for (int x = 0; x < g.width; ++x) {
      const double sx = fromX[std::size_t(x)];
      const int x0 = int(sx);
      const float fx = float(sx - x0);
      const float top = g.At(x0, y0) * (1 - fx) + g.At(x0 + 1, y0) * fx;
      const float bottom = g.At(x0, y0 + 1) * (1 - fx) + g.At(x0 + 1, y0 + 1) * fx;
      out.px[std::size_t(y) * std::size_t(g.width) + std::size_t(x)] = top * (1 - fy) + bottom * fy;
    }
  }
  return out;
}

Shift Track(const Gray& a, int ax, int ay, const Gray& b, int bx, int by, int w, int h, double within) {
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
