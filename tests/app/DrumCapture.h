// Finding the kit's drums in a recording of the program's sound output: each drum as the
// project's mixer plays it alone, and a decomposition of a recording into drum starts.
#pragma once

#include "platform/sound/mixer/OutputBackend.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace drum_capture {

// What the program's output delivers: 16-bit stereo at this rate.
using soundmixer::kOutputRate;

// Interleaved stereo samples as fractions of full scale.
using Stereo = std::vector<float>;

// Each of the kit's twelve drums, in bank order, as the mixer renders it when it is started
// alone at frame 0: the same voice set-up the wave list makes, the same 16-bit output.
std::vector<Stereo> RenderKitAlone();

// The kit's drums at the given output frames (bank index → frame it starts at), Frames long, as
// the program's output carries them together: the same voice set-up, the output's limiter.
Stereo RenderKitPlayed(const std::map<int, long>& StartOfDrum, long Frames);

// The kit's drum names, in bank order.
std::vector<std::string> KitNames();

// Waits until the recording at Path holds Duration more of output than now (30 seconds at the
// most, for a program stalled on a loaded machine): the disk output writes in chunks and only
// roughly in time, so what was played last is in the file only once it has grown past it.
void WaitForMoreOutput(const std::string& Path, std::chrono::milliseconds Duration);

// Bytes of output the recording at Path holds now.
std::uintmax_t RecordedBytes(const std::string& Path);

// A raw recording of the output (16-bit little-endian stereo, no header), at most its first
// MaxBytes; empty when the file cannot be read. A program that is ending releases its voices
// before it closes the output, so drums still sounding then are cut off in what follows: read
// up to what was recorded before the program was told to end.
Stereo ReadRawCapture(const std::string& Path, std::uintmax_t MaxBytes = UINTMAX_MAX);

// One drum start found in a recording.
struct DrumStart {
    long Frame;   // the output frame at which the drum's voice began
    int Drum;     // its index in the bank
    double Level; // how loud it is against the drum played alone (1 = as loud)
};

struct Decomposition {
    std::vector<DrumStart> Starts; // in order of time
    // Places where the recording rose above the detection level without a drum start that
    // explains it.
    std::vector<long> Unexplained;
};

// Walks the recording from the start: wherever what is left rises above about -20 dBFS, fits
// the drums started at one frame near there (least squares over their first 50 ms), keeps those
// that sound at a plausible level, and takes their whole sound out of the recording. Drums that
// overlap, or start together, are told apart as long as they start on different frames or are
// different drums. Where drums began within the stretch an earlier start was fitted over (the
// limiter turning such a pile-up down leaves part of the earlier drums behind), they are looked
// for there step by step; a start frame is fitted once. A loud place left where the recording is
// the plain sum of the drums found, or where they pile up over the limiter's ceiling and it
// falls short of that sum by no more than the limiter could have turned them down, is their
// level fitted short or the limiter's trace, and not unexplained.
Decomposition FindDrumStarts(Stereo Recording, const std::vector<Stereo>& Kit);

// The bank indices of the drums found, in order of time.
std::vector<int> DrumsOf(const Decomposition& Found);

// "Symbal3@0.512s(1.00) Snare@..." for failure messages.
std::string Describe(const Decomposition& Found, const std::vector<std::string>& Names);
// The same with the kit's names.
std::string Describe(const Decomposition& Found);

} // namespace drum_capture
