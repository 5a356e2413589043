// The last stage of the mix: keeps the summed voices within full scale without wrapping or hard
// clipping, and leaves anything that already fits untouched.
#pragma once

namespace soundmixer {

// A stereo-linked peak limiter with instant attack and a smooth release. Its envelope follows
// the larger of |left| and |right|, rising at once to a new peak and falling back exponentially;
// the gain is 1 / envelope while the envelope is above full scale and exactly 1 otherwise. So a
// single drum at or below full scale passes bit for bit, and a pile-up of drums is turned down
// as a whole (never folded over or squared off) and comes back up over the release time.
class PeakLimiter {
  public:
    PeakLimiter(int rate, float releaseSeconds = 0.08f);

    // Applies the gain in place to `frames` interleaved stereo frames. Afterwards every sample
    // lies within [-1, 1].
    void process(float* stereo, int frames);

    // The gain reduction right now (1 = none), for tests and diagnostics.
    float currentGain() const { return envelope_ > 1.0f ? 1.0f / envelope_ : 1.0f; }

  private:
    float releaseFactor_;
    float envelope_ = 0.0f;
};

} // namespace soundmixer
