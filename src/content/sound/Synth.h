#pragma once

// Building blocks of the sound synthesizer: oscillators, filters, envelopes and the
// finishing steps that make a working signal into a SoundBuffer. Signals are worked
// on in double precision at 44.1 kHz and only the finished buffer is single precision.

#include <string>
#include <vector>

#include "content/sound/SoundBuffer.h"

namespace sound::synth {

constexpr double Pi = 3.14159265358979323846;
constexpr double TwoPi = 2.0 * Pi;
constexpr int Rate = 44100;

using Signal = std::vector<double>;

int SamplesFor(double seconds);
// Equal-tempered pitch of a MIDI note number (69 = A4 = 440 Hz).
double NoteHz(double note);
// 0..1 raised-cosine ramp: 0 at x <= 0, 1 at x >= 1, zero slope at both ends.
double SmoothStep(double x);
// tanh soft clipper scaled so that 1 maps to 1.
double Saturate(double x, double drive);

// One-pole low-pass (6 dB/octave); HighPass returns the input minus the low-pass.
class OnePole {
public:
    explicit OnePole(double cutoffHz) { SetCutoff(cutoffHz); }
    void SetCutoff(double cutoffHz);
    double LowPass(double x) { return _z += _a * (x - _z); }
    double HighPass(double x) { return x - LowPass(x); }

private:
    double _a = 1.0;
    double _z = 0.0;
};

// Second-order sections from the Audio EQ Cookbook (R. Bristow-Johnson). BandPass has
// 0 dB gain at its centre.
class Biquad {
public:
    static Biquad LowPass(double hz, double q);
    static Biquad HighPass(double hz, double q);
    static Biquad BandPass(double hz, double q);
    double Process(double x);

private:
    double _b0 = 1, _b1 = 0, _b2 = 0, _a1 = 0, _a2 = 0;
    double _x1 = 0, _x2 = 0, _y1 = 0, _y2 = 0;
};

// State-variable filter in the trapezoidal (topology-preserving) form, stable when
// the cutoff moves every sample. Set before every Process when sweeping.
class Svf {
public:
    struct Out {
        double Low, Band, High;
    };
    void Set(double hz, double q);
    Out Process(double x);

private:
    double _k = 1, _a1 = 0, _a2 = 0, _a3 = 0;
    double _ic1 = 0, _ic2 = 0;
};

// Phase-accumulating oscillator; Saw and Square are band-limited with polyBLEP
// corrections at their jumps. Each call returns one sample and advances the phase.
class Oscillator {
public:
    explicit Oscillator(double phase = 0.0) : _phase(phase) {}
    double Sine(double hz);
    double Saw(double hz);
    double Square(double hz, double width = 0.5);

private:
    void Advance(double dt);
    double _phase;  // 0..1
};

// Adds amp * ramp(t / attack) * exp(-t / decay) * sin(2 pi hz t + phase) from time
// start (seconds) until it has decayed below -100 dB or the signal ends.
void AddPartial(Signal& s, double start, double hz, double amp, double decay, double attack = 0.001,
                double phase = 0.0);

// Finishing of a one-shot effect: remove DC (20 Hz high-pass, then the residual mean),
// raised-cosine fade-in and fade-out (seconds) so it starts and ends at zero, and scale
// so that the largest absolute sample equals peak.
SoundBuffer FinishEffect(std::string name, Signal s, double fadeIn, double fadeOut, double peak);

// Finishing of a loop: remove the mean and scale to peak, nothing that would break the
// continuity from the last sample back to the first.
SoundBuffer FinishLoop(std::string name, Signal s, double peak);

}  // namespace sound::synth
