/*
 * Measures rendered sound for the device tests and handles their scratch files. A test cuts a time
 * slice from the left channel, then asks for its level or pitch.
 */
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "device_rig.h"
#include "support/scratch_folder.h"

namespace hostpc::test {

// Samples are interleaved stereo, so frame i has its left value at 2 * i. A slice past the end
// comes back shorter.
std::vector<float> Rig::left(double from, double to) const {
  std::vector<float> out;
  const size_t a = size_t(from * rate);
  const size_t b = std::min(size_t(to * rate), sink.samples.size() / 2);
  for (size_t i = a; i < b; ++i) out.push_back(sink.samples[2 * i]);
  return out;
}

double peak(const std::vector<float>& x) {
  double p = 0;
  for (float v : x) p = std::max(p, double(std::fabs(v)));
  return p;
}

double rms(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += double(v) * v;
  return x.empty() ? 0.0 : std::sqrt(s / x.size());
}

// Autocorrelation: the sound is compared with itself shifted by each lag. Returns 0 for silence or
// for fewer samples than twice the longest lag.
double fundamental_hz(const std::vector<float>& x, uint32_t sample_rate) {
  if (peak(x) < 1e-6) return 0.0;
  const size_t min_lag = sample_rate / 4000;  // up to 4 kHz
  const size_t max_lag = sample_rate / 40;    // down to 40 Hz
  if (x.size() < 2 * max_lag) return 0.0;
  // A fixed n gives each lag the same number of products, so the sums compare fairly.
  const size_t n = x.size() - max_lag - 1;
  std::vector<double> r(max_lag + 2, 0.0);
  for (size_t lag = min_lag - 1; lag <= max_lag + 1; ++lag) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += double(x[i]) * x[i + lag];
    r[lag] = s;
  }
  const double best = *std::max_element(r.begin() + min_lag, r.begin() + max_lag + 1);
  for (size_t lag = min_lag; lag <= max_lag; ++lag) {
    // Whole multiples of the period match about as well, so the first lag near the best is taken,
    // not the best itself.
    if (r[lag] < 0.9 * best) continue;
    // Walk up to the local maximum of this first peak.
    while (lag < max_lag && r[lag + 1] > r[lag]) ++lag;
    const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
    const double denom = a - 2 * b + c;
    // A parabola through the peak and its neighbours gives the fraction of a lag: at 48000 Hz, a
    // 440 Hz period is 109.09 samples.
    const double shift = denom == 0 ? 0.0 : 0.5 * (a - c) / denom;
    return sample_rate / (lag + shift);
  }
  return 0.0;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Needs a running test, whose name keeps the files of different tests apart.
std::string temp_path(const std::string& name) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string test = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : test)
    if (c == '/') c = '_';
  return scratch::path(test + "_" + name);
}

}  // namespace hostpc::test
