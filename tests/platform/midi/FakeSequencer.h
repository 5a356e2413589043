// A stand-in for the ALSA sequencer, for the tests of the ALSA MIDI back end on a machine with
// no sequencer device. It defines the snd_seq_* functions the back end calls (and
// snd_lib_error_set_handler) in place of libasound, and behaves as libasound and the kernel do:
//  - clients have a number and a name; the system client 0 has its "Timer" port 0 and its
//    "Announce" port 1; clients the test adds get numbers from 16 up, as drivers' clients do,
//    clients opened through snd_seq_open from 128 up, named "Client-N" until they set a name;
//  - ports have a number (the first free one), a name and capabilities; subscriptions follow
//    the kernel's permission rule (a source must be READ and SUBS_READ, a destination WRITE and
//    SUBS_WRITE, except for a port of the subscribing client itself);
//  - an event from a port reaches the ports subscribed to it; a port that asked for timestamping
//    gets each event stamped with its queue's time (real time or ticks, as asked), the event's
//    queue set to that queue, as it arrives;
//  - a queue's real time stands at 0 until a START control event for it reaches the sequencer,
//    which an event output followed by a drain does; STOP and CONTINUE hold and resume it;
//  - a client opened input-only cannot output events; one opened output-only receives nothing;
//  - the announce port tells its subscribers of clients and ports that start and exit and of
//    subscriptions, as the kernel does;
//  - each open client has a poll descriptor (an eventfd) that is readable while events wait in
//    the kernel's queue; snd_seq_event_input takes everything waiting into its own buffer in one
//    read, as libasound does, so the descriptor is no longer readable for events already read;
//    it returns -EAGAIN on a non-blocking client with nothing to read and waits on a blocking one.
// Time is the stand-in's own: MonotonicNowNs() reads it, and it moves only when the test
// advances it, so a stamp can be checked to the nanosecond.
//
// Limits: one stand-in at a time; events with data outside the record (system exclusive),
// scheduled (not direct) output, and output to anything but a queue control are not modelled,
// nor are the kernel's queue sizes. Such a use is not answered at random: it is recorded as a
// misuse, which the test checks. Which of event output and drain fails on an input-only client
// is the stand-in's choice: event output does, as the client has no output buffer.
#pragma once

#include <alsa/asoundlib.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fakeseq {

struct World;

class FakeSequencer {
  public:
    // Becomes the sequencer the snd_seq_* functions reach, with only the system client in it,
    // its clock at 0 and the library's error handler unset.
    FakeSequencer();
    ~FakeSequencer();
    FakeSequencer(const FakeSequencer&) = delete;
    FakeSequencer& operator=(const FakeSequencer&) = delete;

    // The test's side: the world around the client under test. Clients and ports are
    // announced as they appear.
    int AddClient(const std::string& Name);
    snd_seq_addr_t AddPort(int Client, const std::string& Name, unsigned Capability);
    // Subscribes Dest to Sender as a third program (a patch bay) would; false when refused.
    bool Connect(snd_seq_addr_t Sender, snd_seq_addr_t Dest);
    // Sends Event from port From to its subscribers, direct, as the kernel delivers it; the
    // event's source is set to From. Returns the number of ports it reached.
    int Send(snd_seq_addr_t From, snd_seq_event_t Event);
    int SendNote(snd_seq_addr_t From, snd_seq_event_type_t Type, std::uint8_t Note,
                 std::uint8_t Velocity);

    // While held, events reach the kernel's queues (and are stamped there) but no reader sees
    // them, as when the reading thread is not scheduled; released, they are readable at once.
    void HoldDelivery(bool Hold);

    // The clock every queue and MonotonicNowNs() follow, in nanoseconds.
    void Advance(std::int64_t Nanoseconds);
    std::int64_t Now() const;

    // What the test looks at.
    std::optional<snd_seq_addr_t> FindPort(const std::string& ClientName,
                                           const std::string& PortName) const;
    std::vector<std::string> ClientNames() const;
    // The queue a port asked to have its events stamped with; -1 when it asked for none.
    int StampQueueOf(snd_seq_addr_t Port) const;
    // "client:port" of every port subscribed to as a source by Dest, sorted.
    std::vector<std::string> SourcesOf(snd_seq_addr_t Dest) const;
    // Clients opened through snd_seq_open and not closed.
    int OpenClients() const;
    // Waits until Dest is subscribed to Sender, on the subscription itself; false only after
    // a long hang guard, when it never happens.
    bool WaitForSubscription(snd_seq_addr_t Sender, snd_seq_addr_t Dest) const;
    // Uses of the API the stand-in does not model, and what the library would have printed on
    // stderr through its default error handler.
    std::vector<std::string> Misuses() const;
    std::vector<std::string> StderrLines() const;

    // Ways the sequencer can fail or differ.
    void SetMissing(bool Missing);             // snd_seq_open fails as with no device
    void SetQueuesRefused(bool Refused);       // no queue can be allocated
    void SetPortsRefused(bool Refused);        // no port can be created
    void SetQueueControlRefused(bool Refused); // START and the like are refused
    void SetStampOnDelivery(bool Stamp);       // false: events arrive as they were sent

  private:
    std::unique_ptr<World> world_;
};

} // namespace fakeseq
