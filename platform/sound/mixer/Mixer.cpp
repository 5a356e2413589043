/*
 * Mixes the linked voices into stereo blocks for an output backend, which drives it through the
 * static callbacks. Each block first drains the command queue, then adds each voice's main
 * playback and its tail, the fading remainder of a sound that was cut, then limits the sum and
 * advances blockStart_, the frame count that starts and stops are measured against. Each playback
 * holding samples owns one reference to them, which is moved or dropped exactly once. Voices and
 * the list belong to the mixing thread; other threads see the atomics.
 */
#include "platform/sound/mixer/Mixer.h"

#include "platform/sound/mixer/MixKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace soundmixer {

namespace {

// `step` (32.32) times `factor` (32.32).
std::uint64_t scaledStep(std::uint64_t step, std::uint64_t factor) {
    // The product of two 32.32 numbers has 64 fraction bits and can exceed 64 bits, hence the
    // 128-bit intermediate. A step of 1.5 times a factor of 0.5 gives 0.75.
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(step) * factor) >> 32);
}

} // namespace

// The fade is 1.5 ms and the note cut 2 ms: 72 and 96 frames at 48000 Hz. The minimum of one frame
// keeps a fade from having no length at very low rates. Without a statistics object the mixer
// counts into its own, so the pointer is never null.
Mixer::Mixer(int rate, MixerStatistics* statistics, MonotonicClock clock)
    : rate_(rate), outputRate_(rate),
      fadeFrames_(std::max(1, static_cast<int>(std::lround(rate * 0.0015)))),
      kernels_(bestMixKernels()), statistics_(statistics != nullptr ? statistics : &ownStatistics_),
      limiter_(rate), clock_(clock), frameClock_(rate, 256),
      noteCutFrames_(std::max(1, static_cast<int>(std::lround(rate * 0.002)))) {}

Mixer::~Mixer() {
    // Gives back the sample references still held by voices and queued commands. It walks the list
    // and queue without a lock, so no render may be running.
    silenceAll();
}

void Mixer::prepareOutput(OutputSampleType type, int periodFrames, bool realTime) {
    outputType_ = type;
    realTime_ = realTime;
    periodCallback(this, periodFrames);
}

void Mixer::periodCallback(void* mixer, int periodFrames) {
    auto& self = *static_cast<Mixer*>(mixer);
    self.periodFrames_ = periodFrames;
    // The 64-bit constant matters, as the product overflows an int. 256 frames at 48000 Hz last
    // 5,333,333 ns.
    self.periodLength_ = std::int64_t{1'000'000'000} * periodFrames / self.outputRate_;
    // The negative value marks that there is no earlier period, so the first cycle after a change
    // is not measured as a gap.
    self.lastPeriodStart_ = -1;
    // A timed start is put off by one period plus an allowance, so that its frame normally still
    // lies ahead when the command is taken from the queue.
    self.startDelay_.store(self.periodLength_ + kWakeUpAllowanceNanoseconds,
                           std::memory_order_relaxed);
    self.frameClock_ = FrameClock(self.outputRate_, periodFrames);
    // Forgets the remembered stamp, because its frame was computed on the clock line that has just
    // been replaced.
    self.lastStamp_ = -1;
}

void Mixer::renderCallback(void* mixer, void* out, int frames) {
    auto& self = *static_cast<Mixer*>(mixer);
    std::int64_t start = 0;
    if (self.realTime_) {
        start = self.clock_.now();
        // Pairs the wake-up time with the number of the cycle's first frame; this must come before
        // rendering, which advances blockStart_.
        self.frameClock_.observe(start, self.blockStart_, frames);
        if (self.lastPeriodStart_ >= 0) {
            const std::int64_t gap = start - self.lastPeriodStart_;
            if (gap > 2 * self.periodLength_) {
                self.statistics_->latePeriods.fetch_add(1, std::memory_order_relaxed);
            }
            // Only this thread raises the figure; a reset from elsewhere may lose one raise.
            const auto micros =
                static_cast<std::uint32_t>(std::clamp<std::int64_t>(gap / 1000, 0, UINT32_MAX));
            if (micros >
                self.statistics_->longestPeriodGapMicroseconds.load(std::memory_order_relaxed)) {
                self.statistics_->longestPeriodGapMicroseconds.store(micros,
                                                                     std::memory_order_relaxed);
            }
        }
        self.lastPeriodStart_ = start;
    }
    // The cycle's MIDI events go after the queued commands (a new note table first).
    self.applyCommands();
    self.applyEvents(frames);
    if (self.outputType_ == OutputSampleType::Int16) {
        self.render(static_cast<std::int16_t*>(out), frames);
    } else {
        self.render(static_cast<float*>(out), frames);
    }
    // This measures the time spent in the callback itself, while the gap above measures how late
    // the callback came.
    if (self.realTime_ && self.clock_.now() - start > self.periodLength_) {
        self.statistics_->slowPeriods.fetch_add(1, std::memory_order_relaxed);
    }
    self.statistics_->periods.fetch_add(1, std::memory_order_relaxed);
}

void Mixer::eventCallback(void* mixer, const NoteEvent& event) {
    auto& self = *static_cast<Mixer*>(mixer);
    // A full array drops the new event and counts it, so the earlier events of the cycle stay
    // intact and nothing is written past the end.
    if (self.cycleEventCount_ == kMaxCycleEvents) {
        self.statistics_->lostEvents.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    self.cycleEvents_[static_cast<std::size_t>(self.cycleEventCount_++)] = event;
}

void Mixer::rateCallback(void* mixer, int rate) {
    auto& self = *static_cast<Mixer*>(mixer);
    // A rate of zero or less is ignored and the previous one stays in force, as the rate is a
    // divisor below.
    if (rate <= 0) {
        return;
    }
    self.outputRate_ = rate;
    // Mixer frames to advance per output frame, in 32.32 and rounded to nearest by adding half the
    // divisor. A 48000 Hz mixer on a 44100 Hz output gets about 1.0884; equal rates give exactly
    // 1.
    self.outputStep_ = ((std::uint64_t{static_cast<std::uint32_t>(self.rate_)} << 32) +
                        static_cast<std::uint64_t>(rate) / 2) /
                       static_cast<std::uint64_t>(rate);
    // The stamps' line is counted in the output's frames: it starts over at the new rate.
    periodCallback(mixer, self.periodFrames_);
}

void Mixer::render(float* out, int frames) {
    // Long requests are cut into pieces the accumulator can hold. Commands are applied again
    // before each piece, so one that arrives during a long cycle need not wait for the next cycle.
    while (frames > 0) {
        const int block = std::min(frames, kMaxBlockFrames);
        mixBlock(out, block);
        out += kStereo * block;
        frames -= block;
    }
}

void Mixer::render(std::int16_t* out, int frames) {
    while (frames > 0) {
        const int block = std::min(frames, kMaxBlockFrames);
        mixBlock(accumulator_.data(), block);
        kernels_.convertToInt16(accumulator_.data(), out, 2 * block);
        out += kStereo * block;
        frames -= block;
    }
}

void Mixer::mixBlock(float* out, int frames) {
    applyCommands();
    std::fill_n(accumulator_.begin(), 2 * frames, 0.0f);
    std::uint32_t sounding = 0;
    for (Voice* voice = firstVoice_; voice != nullptr;) {
        // The successor is read first, because retiring the voice clears its links and may allow
        // another thread to free it.
        Voice* next = voice->next_;
        // A stop frame of 0 means none is set. One that falls before the block's end is carried
        // out here, so that the voice's tail is ready when it is mixed below.
        if (voice->main_.active() && voice->main_.stopFrame != 0 &&
            voice->main_.stopFrame < blockStart_ + static_cast<std::uint64_t>(frames)) {
            stopWithinBlock(*voice, frames);
        }
        if (voice->main_.active()) {
            sounding += waiting(voice->main_) ? 0 : 1;
            mixPlayback(voice->main_, frames, true);
        }
        if (voice->tail_.active()) {
            mixPlayback(voice->tail_, frames, false);
        }
        publish(*voice);
        retireIfDone(*voice);
        voice = next;
    }
    // Limiting works on the complete sum, and it must come before the copy or the 16-bit
    // conversion, which expects samples within full scale.
    limiter_.process(accumulator_.data(), frames);
    if (out != accumulator_.data()) {
        std::copy_n(accumulator_.begin(), 2 * frames, out);
    }
    // Moved only after all voices are mixed, since start and stop frames in this block are
    // compared with its first frame.
    blockStart_ += static_cast<std::uint64_t>(frames);
    statistics_->renderedFrames.fetch_add(static_cast<std::uint64_t>(frames),
                                          std::memory_order_relaxed);
    if (sounding > statistics_->peakVoices.load(std::memory_order_relaxed)) {
        statistics_->peakVoices.store(sounding, std::memory_order_relaxed);
    }
}

void Mixer::mixPlayback(Playback& playback, int frames, bool isMain) {
    int done = 0;
    if (playback.startFrame > blockStart_) {
        if (playback.startFrame - blockStart_ >= static_cast<std::uint64_t>(frames)) {
            return; // starts in a later block
        }
        // Frames before the start stay untouched. With the block at 1000 and a start at 1100, a
        // block of 256 frames skips 100 and mixes 156.
        done = static_cast<int>(playback.startFrame - blockStart_);
    }
    // Each pass mixes a run with one ramp state and no wrap inside it. The playback can end within
    // the loop, by reaching its end or finishing a fade, hence the check for an active one.
    while (done < frames && playback.active()) {
        const std::uint64_t end = static_cast<std::uint64_t>(playback.samples->frames()) << 32;
        if (playback.position >= end) {
            if (!loopOrEnd(playback, end, isMain)) {
                break;
            }
            continue;
        }
        const std::uint64_t step =
            outputStep_ == kUnitStep ? playback.step : scaledStep(playback.step, outputStep_);
        const int run = runLength(playback, step, end, frames - done);
        if (run <= 0) {
            playback.position = end; // only a fraction of a frame was left
            continue;
        }
        addRun(playback, step, accumulator_.data() + std::ptrdiff_t{2} * done, run);
        done += run;
    }
}

bool Mixer::loopOrEnd(Playback& playback, std::uint64_t end, bool isMain) {
    // An empty block has an end of 0 and is treated as finished even when looping, which also
    // avoids a modulo by zero.
    if (playback.looping && end > 0) {
        // The remainder keeps the overshoot, so the loop stays in time: position 100.25 in a
        // 100-frame block continues at 0.25. It also brings back a position several lengths past
        // the end.
        playback.position %= end;
        return true;
    }
    release(playback);
    if (isMain) {
        playback.position = 0; // a sound that played to its end starts over next time
    }
    return false;
}

int Mixer::runLength(const Playback& playback, std::uint64_t step, std::uint64_t end, int wanted) {
    const std::uint64_t left = end - playback.position;
    // At unit step only whole frames count. Otherwise the division rounds up, to count every
    // output frame that still begins before the end: with 2.5 frames left and a step of 0.75 that
    // is 4, read at offsets 0, 0.75, 1.5 and 2.25.
    std::int64_t count = std::min<std::int64_t>(
        wanted, step == kUnitStep ? static_cast<std::int64_t>(left >> 32)
                                  : static_cast<std::int64_t>((left + step - 1) / step));
    if (playback.rampFrames > 0) {
        count = std::min<std::int64_t>(count, playback.rampFrames); // a run keeps one ramp
    }
    return static_cast<int>(count);
}

void Mixer::addRun(Playback& playback, std::uint64_t step, float* accumulator, int frames) {
    const ConvertedSamples& samples = *playback.samples;
    const bool ramping = playback.rampFrames > 0;
    float deltaLeft = 0.0f;
    float deltaRight = 0.0f;
    if (ramping) {
        // The slope is the remaining distance over the remaining frames, so a ramp split across
        // several blocks keeps its line.
        deltaLeft = (playback.targetLeft - playback.gainLeft) / playback.rampFrames;
        deltaRight = (playback.targetRight - playback.gainRight) / playback.rampFrames;
    }
    // Zero gains alone are not enough: a ramp may be leading away from zero, and a fade must still
    // count down to its release.
    const bool silent = !ramping && playback.gainLeft == 0.0f && playback.gainRight == 0.0f;
    if (silent) {
        // Nothing to add: the playback only moves on.
        playback.position += static_cast<std::uint64_t>(frames) * step;
    } else if (step != kUnitStep) {
        playback.position = mixInterpolated(accumulator, samples.frame(0), samples.channels(),
                                            playback.position, step, frames, playback.gainLeft,
                                            playback.gainRight, deltaLeft, deltaRight);
    } else {
        const float* source = samples.frame(static_cast<std::int64_t>(playback.position >> 32));
        if (ramping) {
            (samples.channels() == 2 ? mixStereoRamp
                                     : mixMonoRamp)(accumulator, source, frames, playback.gainLeft,
                                                    playback.gainRight, deltaLeft, deltaRight);
        } else {
            (samples.channels() == 2 ? kernels_.mixStereo : kernels_.mixMono)(
                accumulator, source, frames, playback.gainLeft, playback.gainRight);
        }
        playback.position += static_cast<std::uint64_t>(frames) << 32;
    }
    // This comes last because finishing a fade releases the samples, which the mixing above still
    // reads.
    if (ramping) {
        advanceRamp(playback, frames, deltaLeft, deltaRight);
    }
}

void Mixer::advanceRamp(Playback& playback, int frames, float deltaLeft, float deltaRight) {
    playback.rampFrames -= frames;
    if (playback.rampFrames == 0) {
        // Takes the target itself, so no rounding remainder survives the ramp. A ramp from 1 to 0
        // over 72 frames stands at about 1/3 after 48, with 24 to go, and at exactly 0 after the
        // rest.
        playback.gainLeft = playback.targetLeft;
        playback.gainRight = playback.targetRight;
        if (playback.fading) {
            release(playback);
        }
    } else {
        playback.gainLeft += deltaLeft * static_cast<float>(frames);
        playback.gainRight += deltaRight * static_cast<float>(frames);
    }
}

void Mixer::applyCommands() {
    while (const auto command = queue_.pop()) {
        apply(*command);
    }
}

void Mixer::apply(const MixerCommand& command) {
    // These kinds concern the whole mixer and return before the voice pointer is used.
    switch (command.kind) {
    case MixerCommand::Kind::SetNoteTable:
        setNoteTable(command.noteTable);
        return;
    // The value packs two 7-bit numbers, one in each of its low bytes: 0x643C unpacks to 60 and
    // 100.
    case MixerCommand::Kind::NoteOn:
        noteOn(static_cast<std::uint8_t>(command.value & 0x7F),
               static_cast<std::uint8_t>(command.value >> 8 & 0x7F),
               startFrameOf(command.startTime));
        return;
    case MixerCommand::Kind::ControlChange:
        controls_[command.value & 0x7F] = static_cast<std::uint8_t>(command.value >> 8 & 0x7F);
        return;
    default:
        break;
    }
    Voice& voice = *command.voice;
    // Set before the command is carried out, so the status published below tells the reader which
    // command it already reflects.
    voice.serial_ = command.serial;
    switch (command.kind) {
    case MixerCommand::Kind::Play:
        play(voice, command);
        break;
    case MixerCommand::Kind::Stop:
        stop(voice, command.startTime);
        break;
    case MixerCommand::Kind::SetPosition:
        setPosition(voice, command.value);
        break;
    case MixerCommand::Kind::SetGains:
        setGains(voice.main_, command.gainLeft, command.gainRight);
        break;
    case MixerCommand::Kind::SetStep:
        setStep(voice.main_, command.value);
        break;
    case MixerCommand::Kind::SetSamples:
        setSamples(voice, command.samples);
        break;
    case MixerCommand::Kind::Detach:
        // Marked before the stop, so that no further status is published and the voice is retired
        // as soon as nothing of it sounds: at once if idle, otherwise after its fade.
        voice.detached_ = true;
        stop(voice, 0);
        break;
    default:
        break;
    }
    publish(voice);
    // Must stay the last use of the voice, which may be freed once it is retired.
    retireIfDone(voice);
}

// The command arrives with one reference to its samples, and each branch either hands it to the
// main playback or drops it. The position is not touched, so an idle voice starts from wherever it
// was last left or set.
void Mixer::play(Voice& voice, const MixerCommand& command) {
    Playback& main = voice.main_;
    main.looping = command.looping;
    main.stopFrame = 0; // a Play after a timed Stop: it plays on
    if (voice.detached_ || (main.active() && main.samples == command.samples)) {
        // A detached voice plays nothing new; one playing these bytes already (or waiting to)
        // goes on as it is.
        dropReference(command.samples);
    } else if (waiting(main)) {
        // New bytes under a start that has not sounded yet: it will play those.
        dropReference(main.samples);
        main.samples = command.samples;
    } else {
        if (main.active()) {
            replaceUnderSound(voice, command.samples);
            main.startFrame = 0;
        } else {
            main.startFrame = startFrameOf(command.startTime);
            main.samples = command.samples;
            restartGain(main);
        }
        main.fading = false;
        link(voice);
    }
}

void Mixer::stop(Voice& voice, std::int64_t stopTime) {
    Playback& main = voice.main_;
    main.stopFrame = 0;
    if (!main.active()) {
        return;
    }
    if (stopTime != 0) {
        const std::int64_t frame = frameOfStamp(stopTime);
        // Only a frame after the block's first can wait; it is kept for mixBlock. With the block
        // at 1000 and a stop at 1200, a block of 256 frames reaches it. An earlier one is handled
        // as an immediate stop.
        if (frame > static_cast<std::int64_t>(blockStart_)) {
            main.stopFrame = static_cast<std::uint64_t>(frame);
            return;
        }
    }
    if (main.startFrame >= blockStart_) {
        // Commands are applied before their block is mixed, so a start on this block's first
        // frame (a batch's Play, stopped in its own batch) has not sounded either: nothing to fade.
        release(main);
        return;
    }
    cutToTail(voice);
}

void Mixer::stopWithinBlock(Voice& voice, int frames) {
    Playback& main = voice.main_;
    const int before = static_cast<int>(std::max(main.stopFrame, blockStart_) - blockStart_);
    main.stopFrame = 0;
    if (main.startFrame >= blockStart_ + static_cast<std::uint64_t>(before)) {
        release(main); // it was to start on or after the stop: it never sounds
        return;
    }
    // Plays the sound up to the stop frame, which leaves position and gain where the fade has to
    // take over.
    mixPlayback(main, before, true);
    if (!main.active()) {
        return; // it ended before the stop
    }
    main.startFrame = blockStart_; // it sounds now, so the cut fades it
    if (voice.tail_.active()) {
        // The earlier tail goes on until the new one takes its place.
        mixPlayback(voice.tail_, frames, false);
    }
    cutToTail(voice);
    // The tail begins at the stop frame. mixBlock mixes it right after this, so the fade follows
    // the main sound's last frame within the same block.
    voice.tail_.startFrame = blockStart_ + static_cast<std::uint64_t>(before);
}

void Mixer::setPosition(Voice& voice, std::uint64_t position) {
    Playback& main = voice.main_;
    if (main.active() && !waiting(main)) {
        // Jump: the old sound fades out while the new position starts; both hold the samples.
        main.samples->mixerReferences.fetch_add(1, std::memory_order_relaxed);
        // The cut moves the existing reference to the tail, and the one added above belongs to the
        // main playback, so each can release its own.
        replaceUnderSound(voice, main.samples);
    }
    main.position = position;
}

void Mixer::setGains(Playback& main, float left, float right) {
    main.targetLeft = left;
    main.targetRight = right;
    // A sounding voice ramps from its present gain, even in the middle of an earlier ramp, so
    // there is no jump. One that is not heard yet takes the new gains directly.
    if (main.active() && !waiting(main)) {
        main.rampFrames = fadeFrames_;
    } else {
        restartGain(main);
    }
}

void Mixer::setStep(Playback& main, std::uint64_t step) {
    main.step = step;
    // Adding half a frame and clearing the fraction rounds to the nearest frame: 10.5 becomes 11,
    // 10.25 becomes 10.
    if (main.step == kUnitStep) {
        // The converted-at-load path plays whole frames.
        main.position = (main.position + (std::uint64_t{1} << 31)) & ~std::uint64_t{0xFFFFFFFF};
    }
}

void Mixer::setSamples(Voice& voice, const ConvertedSamples* samples) {
    Playback& main = voice.main_;
    // A waiting start swaps its samples and keeps its frame, while a sounding one is cut over to
    // the new block. In the remaining cases nothing takes the samples, so the reference that came
    // with the command is returned.
    if (waiting(main) && !voice.detached_) {
        release(main);
        main.samples = samples;
    } else if (main.active() && !voice.detached_ && main.samples != samples) {
        replaceUnderSound(voice, samples);
    } else {
        dropReference(samples);
    }
}

void Mixer::replaceUnderSound(Voice& voice, const ConvertedSamples* samples) {
    Playback& main = voice.main_;
    const std::uint64_t position = main.position;
    // The old sound fades as the tail while the new samples enter at the same position and at the
    // full target gain.
    cutToTail(voice);
    main.samples = samples;
    main.position = position;
    restartGain(main);
}

void Mixer::restartGain(Playback& main) {
    main.gainLeft = main.targetLeft;
    main.gainRight = main.targetRight;
    main.rampFrames = 0;
}

void Mixer::dropReference(const ConvertedSamples* samples) {
    // The release order places this thread's reads of the block before the lowered count, for a
    // thread that reads the count with acquire and then frees the block.
    samples->mixerReferences.fetch_sub(1, std::memory_order_release);
}

std::int64_t Mixer::frameOfStamp(std::int64_t stamp) {
    if (stamp == MixerCommand::kAtNextBlock || !realTime_ || !frameClock_.locked()) {
        return static_cast<std::int64_t>(blockStart_);
    }
    // The loop moves a little with every call, so one stamp seen in two calls could map to
    // neighbouring frames: a stamp seen before keeps the frame it was given.
    if (stamp != lastStamp_) {
        lastStamp_ = stamp;
        lastStampFrame_ = frameClock_.frameAt(stamp + startDelay());
        // The notes of a burst that follow this one are placed on the same line.
        frameClock_.holdSteps(stamp + startDelay() + FrameClock::kBurstNanoseconds);
    }
    return lastStampFrame_;
}

std::uint64_t Mixer::startFrameOf(std::int64_t startTime) {
    const std::int64_t frame = frameOfStamp(startTime);
    // The comparison is signed because a stamp can map to a frame before zero, which would turn
    // into a huge start frame if converted first. A late start is counted and plays from the
    // current block.
    if (frame < static_cast<std::int64_t>(blockStart_)) {
        statistics_->lateStarts.fetch_add(1, std::memory_order_relaxed);
        return blockStart_;
    }
    return static_cast<std::uint64_t>(frame);
}

void Mixer::cutToTail(Voice& voice) {
    Playback& main = voice.main_;
    Playback& tail = voice.tail_;
    if (waiting(main)) {
        release(main); // it never sounded: nothing to fade
        return;
    }
    if (tail.active()) {
        release(tail); // a tail cut again: it was fading already
    }
    // The copy takes position, step and present gain along, so the fade begins exactly where the
    // sound was, even in the middle of a ramp.
    tail = main;
    tail.stopFrame = 0;
    tail.fading = true;
    tail.targetLeft = 0.0f;
    tail.targetRight = 0.0f;
    // A voice may carry its own fade length; 0 selects the mixer's general one.
    tail.rampFrames = voice.cutFrames_ > 0 ? voice.cutFrames_ : fadeFrames_;
    main.samples = nullptr; // its reference went to the tail
}

void Mixer::release(Playback& playback) {
    dropReference(playback.samples);
    playback.samples = nullptr;
}

void Mixer::link(Voice& voice) {
    // A voice already in the list stays where it is; inserting it twice would break the chain.
    if (voice.listed_) {
        return;
    }
    voice.previous_ = nullptr;
    voice.next_ = firstVoice_;
    if (firstVoice_ != nullptr) {
        firstVoice_->previous_ = &voice;
    }
    firstVoice_ = &voice;
    voice.listed_ = true;
}

void Mixer::unlink(Voice& voice) {
    // Retiring can reach a voice that was never linked, such as an idle one being detached.
    if (!voice.listed_) {
        return;
    }
    if (voice.previous_ != nullptr) {
        voice.previous_->next_ = voice.next_;
    } else {
        firstVoice_ = voice.next_;
    }
    if (voice.next_ != nullptr) {
        voice.next_->previous_ = voice.previous_;
    }
    voice.previous_ = nullptr;
    voice.next_ = nullptr;
    voice.listed_ = false;
}

void Mixer::retireIfDone(Voice& voice) {
    // A voice stays listed while its tail fades, even though its main playback has ended.
    if (voice.main_.active() || voice.tail_.active()) {
        return;
    }
    unlink(voice);
    if (voice.detached_) {
        // Last touch: the controlling thread may free the voice from here on.
        voice.retired.store(true, std::memory_order_release);
    }
}

void Mixer::publish(Voice& voice) {
    if (voice.detached_) {
        return;
    }
    const Playback& main = voice.main_;
    const VoiceStatus status{voice.serial_, main.active(), main.active() && main.looping,
                             voice.mapping().sourceFrameOf(main.position)};
    // Serial, flags and position go out in one atomic store, so a reader cannot combine values
    // from two different updates.
    voice.published.store(status.pack(), std::memory_order_release);
}

void Mixer::silenceAll() {
    // Queued commands may carry references too, so they are applied first and then released along
    // with the rest.
    applyCommands();
    while (firstVoice_ != nullptr) {
        Voice& voice = *firstVoice_;
        if (voice.main_.active()) {
            release(voice.main_);
        }
        if (voice.tail_.active()) {
            release(voice.tail_);
        }
        // The status goes out before retiring, which also unlinks the voice, so that each pass
        // removes the head of the list and the loop ends.
        publish(voice);
        retireIfDone(voice);
    }
}

} // namespace soundmixer
