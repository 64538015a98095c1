/*
 * Computes audio one sample at a time and turns the result into finished buffers. Oscillators and
 * filters carry their state from call to call, so one object serves one continuous stream, while
 * AddPartial mixes a whole decaying sine into an existing signal. FinishEffect and FinishLoop come
 * last: they take the double-precision signal, centre it and convert it to scaled floats.
 */
#include "content/sound/Synth.h"

#include <algorithm>
#include <cmath>

namespace sound::synth {

// Rounds to the nearest sample rather than down: 0.001 s is 44.1 and gives 44.
int SamplesFor(double seconds) {
    return int(std::lround(seconds * Rate));
}

// Twelve notes double the frequency, so note 81 gives 880 Hz; fractional notes give the pitches
// between.
double NoteHz(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

double SmoothStep(double x) {
    if (x <= 0.0) {
        return 0.0;
    }
    if (x >= 1.0) {
        return 1.0;
    }
    return 0.5 - 0.5 * std::cos(Pi * x);
}

// The drive must not be zero, since the scale divides by tanh(drive).
double Saturate(double x, double drive) {
    return std::tanh(drive * x) / std::tanh(drive);
}

// Changes the coefficient only. The running value _z stays, so the cutoff can move in the middle
// of a signal.
void OnePole::SetCutoff(double cutoffHz) {
    _a = 1.0 - std::exp(-TwoPi * cutoffHz / Rate);
}

namespace {

struct Cookbook {
    double CosW, Alpha;
};

// The clamp holds w0 above 0 and below pi (at most 21609 Hz), so the sine stays positive. With a
// positive q, Alpha is then positive and a0 in the callers is above 1, fit to divide by.
Cookbook Prepare(double hz, double q) {
    const double w0 = TwoPi * std::clamp(hz, 1.0, 0.49 * Rate) / Rate;
    return {std::cos(w0), std::sin(w0) / (2.0 * q)};
}

}  // namespace

// Every coefficient is already divided by a0, so Process needs no division per sample.
Biquad Biquad::LowPass(double hz, double q) {
    const Cookbook c = Prepare(hz, q);
    const double a0 = 1.0 + c.Alpha;
    Biquad f;
    f._b0 = (1.0 - c.CosW) / 2.0 / a0;
    f._b1 = (1.0 - c.CosW) / a0;
    f._b2 = f._b0;
    f._a1 = -2.0 * c.CosW / a0;
    f._a2 = (1.0 - c.Alpha) / a0;
    return f;
}

// The three b coefficients add up to zero, so a constant input dies away.
Biquad Biquad::HighPass(double hz, double q) {
    const Cookbook c = Prepare(hz, q);
    const double a0 = 1.0 + c.Alpha;
    Biquad f;
    f._b0 = (1.0 + c.CosW) / 2.0 / a0;
    f._b1 = -(1.0 + c.CosW) / a0;
    f._b2 = f._b0;
    f._a1 = -2.0 * c.CosW / a0;
    f._a2 = (1.0 - c.Alpha) / a0;
    return f;
}

Biquad Biquad::BandPass(double hz, double q) {
    const Cookbook c = Prepare(hz, q);
    const double a0 = 1.0 + c.Alpha;
    Biquad f;
    f._b0 = c.Alpha / a0;
    f._b1 = 0.0;
    f._b2 = -c.Alpha / a0;
    f._a1 = -2.0 * c.CosW / a0;
    f._a2 = (1.0 - c.Alpha) / a0;
    return f;
}

double Biquad::Process(double x) {
    const double y = _b0 * x + _b1 * _x1 + _b2 * _x2 - _a1 * _y1 - _a2 * _y2;
    // The older values move first; the other order would copy the new sample into both places.
    _x2 = _x1;
    _x1 = x;
    _y2 = _y1;
    _y1 = y;
    return y;
}

void Svf::Set(double hz, double q) {
    // The tangent grows without bound at half the sample rate; the clamp stops short of it. The
    // state in _ic1 and _ic2 is left alone, which lets a sweep call this between samples.
    const double g = std::tan(Pi * std::clamp(hz, 1.0, 0.49 * Rate) / Rate);
    _k = 1.0 / q;
    _a1 = 1.0 / (1.0 + g * (g + _k));
    _a2 = g * _a1;
    _a3 = g * _a2;
}

Svf::Out Svf::Process(double x) {
    const double v3 = x - _ic2;
    const double v1 = _a1 * _ic1 + _a2 * v3;
    const double v2 = _ic2 + _a2 * _ic1 + _a3 * v3;
    _ic1 = 2.0 * v1 - _ic1;
    _ic2 = 2.0 * v2 - _ic2;
    return {v2, v1, x - _k * v1 - v2};
}

namespace {

// Residual of a unit step smoothed over one sample on each side of the jump at phase 0.
double PolyBlep(double t, double dt) {
    // Just after the jump the correction runs from -1 at t = 0 to 0 at t = dt; just before it,
    // from 0 up to 1. Saw at phase 0 thus gives -1 + 1 = 0, the middle of its jump.
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

}  // namespace

void Oscillator::Advance(double dt) {
    _phase += dt;
    if (_phase >= 1.0) {
        _phase -= 1.0;  // dt stays below 0.5 for every pitch under the Nyquist frequency
    }
}

double Oscillator::Sine(double hz) {
    const double y = std::sin(TwoPi * _phase);
    Advance(hz / Rate);
    return y;
}

double Oscillator::Saw(double hz) {
    const double dt = hz / Rate;
    const double y = 2.0 * _phase - 1.0 - PolyBlep(_phase, dt);
    Advance(dt);
    return y;
}

double Oscillator::Square(double hz, double width) {
    const double dt = hz / Rate;
    // Phase counted from the falling edge: with width 0.25, phase 0.25 gives 1.0 and wraps to 0.
    double fall = _phase + 1.0 - width;
    if (fall >= 1.0) {
        fall -= 1.0;
    }
    const double y = (_phase < width ? 1.0 : -1.0) + PolyBlep(_phase, dt) - PolyBlep(fall, dt);
    Advance(dt);
    return y;
}

void AddPartial(Signal& s, double start, double hz, double amp, double decay, double attack,
                double phase) {
    if (hz <= 0.0 || hz >= 0.5 * Rate) {
        return;
    }
    const int first = std::max(0, SamplesFor(start));
    // exp(-t / decay) falls below 1e-5 after decay * ln(1e5) = 11.5 decays.
    const int length = SamplesFor(decay * 11.5) + 1;
    // A start beyond the end of the signal puts first at or past last, and nothing is added.
    const int last = std::min(int(s.size()), first + length);
    const int attackSamples = std::max(1, SamplesFor(attack));
    // The partial is the imaginary part of z(n) = amp * (d e^{iw})^n e^{i phase}; one complex
    // multiplication per sample instead of a sine and an exponential.
    const double w = TwoPi * hz / Rate;
    const double d = std::exp(-1.0 / (decay * Rate));
    const double stepRe = d * std::cos(w), stepIm = d * std::sin(w);
    double re = amp * std::cos(phase), im = amp * std::sin(phase);
    for (int i = first; i < last; ++i) {
        const int n = i - first;
        const double ramp = n < attackSamples ? SmoothStep(double(n) / attackSamples) : 1.0;
        s[i] += ramp * im;
        // The old real part is still needed for the imaginary one, so the new value waits in
        // nextRe.
        const double nextRe = re * stepRe - im * stepIm;
        im = re * stepIm + im * stepRe;
        re = nextRe;
    }
}

namespace {

void RemoveMean(Signal& s) {
    if (s.empty()) {
        return;
    }
    double sum = 0.0;
    for (double x : s) {
        sum += x;
    }
    const double mean = sum / double(s.size());
    for (double& x : s) {
        x -= mean;
    }
}

SoundBuffer Normalised(std::string name, const Signal& s, double peak) {
    double largest = 0.0;
    for (double x : s) {
        largest = std::max(largest, std::fabs(x));
    }
    // A silent signal keeps gain 0 instead of dividing by zero.
    const double gain = largest > 0.0 ? peak / largest : 0.0;
    SoundBuffer out;
    out.Name = std::move(name);
    out.SampleRate = Rate;
    out.Samples.reserve(s.size());
    for (double x : s) {
        out.Samples.push_back(float(x * gain));
    }
    return out;
}

}  // namespace

SoundBuffer FinishEffect(std::string name, Signal s, double fadeIn, double fadeOut, double peak) {
    OnePole dcBlock(20.0);
    for (double& x : s) {
        x = dcBlock.HighPass(x);
    }
    // Centring comes before the fades, because subtracting a mean afterwards would lift the ends
    // off zero. Scaling comes last, since a fade can lower the largest sample.
    RemoveMean(s);
    const int n = int(s.size());
    const int in = std::min(n, std::max(1, SamplesFor(fadeIn)));
    const int out = std::min(n, std::max(1, SamplesFor(fadeOut)));
    for (int i = 0; i < in; ++i) {
        s[i] *= SmoothStep(double(i) / in);
    }
    for (int i = 0; i < out; ++i) {
        s[n - 1 - i] *= SmoothStep(double(i) / out);
    }
    return Normalised(std::move(name), s, peak);
}

// One offset and one gain apply to every sample alike, so the step across the seam is only scaled.
SoundBuffer FinishLoop(std::string name, Signal s, double peak) {
    RemoveMean(s);
    return Normalised(std::move(name), s, peak);
}

}  // namespace sound::synth
