// The stand-in sequencer: one world of clients, ports, queues and subscriptions behind a mutex,
// the snd_seq_* functions the back end calls acting on it, and the test's side of it.
#include "tests/platform/midi/FakeSequencer.h"

#include "platform/midi/MidiBackend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// What the library's handle and info containers hold here; the code under test sees them only
// through the functions below (and the _alloca macros, which zero them).
struct _snd_seq {
    int client = -1;
    // A bit mask of SND_SEQ_OPEN_INPUT and SND_SEQ_OPEN_OUTPUT, tested before events are read,
    // output or delivered.
    int streams = 0;
    bool nonblocking = false;
    std::vector<snd_seq_event_t> output; // output and not yet drained
    std::deque<snd_seq_event_t> read;    // read from the kernel and not yet taken
    // One slot per handle, so the pointer given to the caller is good only until its next
    // snd_seq_event_input.
    snd_seq_event_t taken{};             // what snd_seq_event_input handed out last
};

struct _snd_seq_client_info {
    // Doubles as the cursor of snd_seq_query_next_client: the walk goes on from the number left
    // here.
    int client;
    char name[64];
};

struct _snd_seq_port_info {
    snd_seq_addr_t addr;
    char name[64];
    unsigned capability;
    unsigned type;
    int timestamping;
    int timestampReal;
    int timestampQueue;
};

namespace fakeseq {

// What a client asked for when it created the port. With timestamping set, Deliver() stamps
// arriving events from timestampQueue, as seconds and nanoseconds if timestampReal is set and as
// ticks otherwise.
struct Port {
    std::string name;
    unsigned capability = 0;
    bool timestamping = false;
    bool timestampReal = false;
    int timestampQueue = 0;
};

struct Client {
    std::string name;
    std::map<int, Port> ports;
    // Set for a client opened through snd_seq_open; the test's clients take what reaches them
    // and keep nothing.
    snd_seq_t* handle = nullptr;
    std::deque<snd_seq_event_t> waiting; // the kernel's queue of events to read
    std::deque<snd_seq_event_t> held;    // arrived while delivery is held
    int pollFd = -1;                     // readable while waiting is not empty
};

// The time is computed on demand from the world's clock, so nothing has to tick. A queue starts
// out stopped at 0 and goes when its owning client closes.
struct Queue {
    int owner = 0;
    bool running = false;
    std::int64_t heldNs = 0;      // its time when it last stopped or resumed
    std::int64_t resumedAtNs = 0; // the clock then
};

struct Subscription {
    snd_seq_addr_t sender;
    snd_seq_addr_t dest;
};

// Everything in here is guarded by the mutex. The helpers below that take a World expect the
// caller to hold it; the FakeSequencer methods and the snd_seq_* functions take it themselves. It
// is not recursive, so neither of those may be called with it held.
struct World {
    std::mutex mutex;
    // Signalled when events become readable, a subscription is made or a client goes; blocking
    // reads and WaitForSubscription() sleep on it.
    std::condition_variable changed;
    std::int64_t nowNs = 0;
    std::map<int, Client> clients;
    std::map<int, Queue> queues;
    std::vector<Subscription> subscriptions;
    bool missing = false;
    bool queuesRefused = false;
    bool portsRefused = false;
    // Unlike the other refusals this one shows late: the command is accepted on output and fails
    // with -EPERM when the output is drained.
    bool queueControlRefused = false;
    bool stampOnDelivery = true;
    bool holding = false;
    std::vector<std::string> misuses;
    std::vector<std::string> stderrLines;
};

namespace {

constexpr int kMaxQueues = 32;
constexpr int kFirstDriverClient = 16;
constexpr int kFirstUserClient = 128;
// A queue's tempo and resolution until told otherwise: 120 beats a minute, 96 ticks a beat.
constexpr std::int64_t kTicksPerSecond = 192;
// How long a wait on the world may take before the test is taken to have failed; a passing
// test never comes near it.
constexpr auto kHangGuard = std::chrono::seconds(30);

World* current = nullptr;
// Atomic because snd_lib_error_set_handler stores it without taking the world's mutex.
std::atomic<snd_lib_error_handler_t> errorHandler{nullptr};

World& TheWorld() {
    if (!current) {
        std::fputs("the sequencer stand-in was used with none in place\n", stderr);
        std::abort();
    }
    return *current;
}

bool operator==(const snd_seq_addr_t& a, const snd_seq_addr_t& b) {
    return a.client == b.client && a.port == b.port;
}

// The pointer leads into a std::map, so adding other clients does not move it; it is good until
// this client is removed. Null if there is no such client.
Client* FindClient(World& world, int client) {
    const auto found = world.clients.find(client);
    return found == world.clients.end() ? nullptr : &found->second;
}

Port* FindPort(World& world, snd_seq_addr_t addr) {
    Client* client = FindClient(world, addr.client);
    if (!client)
        return nullptr;
    const auto found = client->ports.find(addr.port);
    return found == client->ports.end() ? nullptr : &found->second;
}

// Gives the lowest unused number from the given one up, so numbers are reused once freed. With 0,
// 16 and 17 in use, a search from 16 gives 18 and one from 128 gives 128.
template <typename Map> int FirstFree(const Map& used, int from) {
    int number = from;
    while (used.count(number))
        ++number;
    return number;
}

// A running queue adds the clock's progress since it last resumed. Started at 7 s on the clock it
// reads 1.5 s when the clock shows 8.5 s; stopped there, it stays at 1.5 s however far the clock
// moves.
std::int64_t QueueTimeNs(const World& world, const Queue& queue) {
    return queue.running ? queue.heldNs + (world.nowNs - queue.resumedAtNs) : queue.heldNs;
}

// The kernel's stamp for an event reaching a port that asked for one.
void Stamp(const World& world, const Port& port, snd_seq_event_t& event) {
    const auto queue = world.queues.find(port.timestampQueue);
    // A port may name a queue that does not exist or has gone with its owner; the event then keeps
    // the queue, flags and time its sender gave it.
    if (queue == world.queues.end())
        return;
    const std::int64_t ns = QueueTimeNs(world, queue->second);
    event.queue = static_cast<unsigned char>(port.timestampQueue);
    // The sender's own stamp kind is cleared first. The tick kind is the zero value of the mask,
    // so setting it below would not remove a real-time bit left behind.
    event.flags &= static_cast<unsigned char>(~SND_SEQ_TIME_STAMP_MASK);
    if (port.timestampReal) {
        event.time.time.tv_sec = static_cast<unsigned>(ns / 1'000'000'000);
        event.time.time.tv_nsec = static_cast<unsigned>(ns % 1'000'000'000);
        event.flags |= SND_SEQ_TIME_STAMP_REAL;
    } else {
        // Multiplied before dividing, so parts of a second count: 500,000,000 ns gives 96 ticks,
        // where dividing first would give 0.
        event.time.tick = static_cast<snd_seq_tick_time_t>(ns * kTicksPerSecond / 1'000'000'000);
        event.flags |= SND_SEQ_TIME_STAMP_TICK;
    }
}

// Takes the event by value, since each destination puts its own address and stamp on it. The
// result says whether the event counts as received: true for a client of the test, which discards
// it, and for an event being held; false for a missing port or a client not opened for input.
bool Deliver(World& world, snd_seq_event_t event, snd_seq_addr_t dest) {
    Client* client = FindClient(world, dest.client);
    Port* port = FindPort(world, dest);
    if (!client || !port)
        return false;
    if (!client->handle)
        return true;
    if (!(client->handle->streams & SND_SEQ_OPEN_INPUT))
        return false;
    event.dest = dest;
    // Stamped before the check for held delivery, so a held event carries the time it arrived and
    // not the time it was released.
    if (port->timestamping && world.stampOnDelivery)
        Stamp(world, *port, event);
    if (world.holding) {
        client->held.push_back(event);
        return true;
    }
    // The descriptor is raised only when the queue goes from empty to not empty. The reader takes
    // the whole queue and clears the descriptor in one go, so one write covers all that gathers in
    // between.
    if (client->waiting.empty()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(client->pollFd, &one, sizeof one);
    }
    client->waiting.push_back(event);
    world.changed.notify_all();
    return true;
}

// Returns how many subscribers took the event, which the tests check: 1 for a connected port, 0
// once it has closed.
int SendToSubscribers(World& world, snd_seq_addr_t from, snd_seq_event_t event) {
    event.source = from;
    int reached = 0;
    for (const Subscription& subscription : world.subscriptions) {
        if (subscription.sender == from && Deliver(world, event, subscription.dest))
            ++reached;
    }
    return reached;
}

snd_seq_event_t DirectEvent(snd_seq_event_type_t type) {
    snd_seq_event_t event{};
    event.type = type;
    event.queue = SND_SEQ_QUEUE_DIRECT;
    return event;
}

// Goes out like any other event, from the system client's announce port, so only ports subscribed
// to that port hear of it.
void Announce(World& world, snd_seq_event_type_t type, snd_seq_addr_t addr) {
    snd_seq_event_t event = DirectEvent(type);
    event.data.addr = addr;
    SendToSubscribers(world, {SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE}, event);
}

// Every wanted bit must be there: a port with only the read capability fails a check for read and
// subscribe-read together.
bool Allows(const Port& port, unsigned wanted) {
    return (port.capability & wanted) == wanted;
}

// Subscribes Dest to Sender on behalf of client By (-1: a third program).
int Subscribe(World& world, int by, snd_seq_addr_t sender, snd_seq_addr_t dest) {
    const Port* from = FindPort(world, sender);
    const Port* to = FindPort(world, dest);
    if (!from || !to)
        return -EINVAL;
    // A client may subscribe its own port whatever that port's capabilities are; the checks apply
    // to the ports that are not its own. As -1 matches no client number, a third program has to
    // pass all of them.
    if (by != sender.client && by != dest.client &&
        (Allows(*from, SND_SEQ_PORT_CAP_NO_EXPORT) || Allows(*to, SND_SEQ_PORT_CAP_NO_EXPORT)))
        return -EPERM;
    if (by != sender.client && !Allows(*from, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ))
        return -EPERM;
    if (by != dest.client && !Allows(*to, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE))
        return -EPERM;
    for (const Subscription& subscription : world.subscriptions) {
        if (subscription.sender == sender && subscription.dest == dest)
            return -EBUSY;
    }
    // Added before the announcement, so a port that has just subscribed to the announce port is
    // also told of that very subscription.
    world.subscriptions.push_back({sender, dest});
    snd_seq_event_t event = DirectEvent(SND_SEQ_EVENT_PORT_SUBSCRIBED);
    event.data.connect = {sender, dest};
    SendToSubscribers(world, {SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE}, event);
    world.changed.notify_all();
    return 0;
}

// Takes the lowest free port number of the client. The client must exist, as at() throws
// otherwise.
snd_seq_addr_t CreatePort(World& world, int client, Port port) {
    std::map<int, Port>& ports = world.clients.at(client).ports;
    const int number = FirstFree(ports, 0);
    ports.emplace(number, std::move(port));
    const snd_seq_addr_t addr{static_cast<unsigned char>(client),
                              static_cast<unsigned char>(number)};
    Announce(world, SND_SEQ_EVENT_PORT_START, addr);
    return addr;
}

int CreateClient(World& world, int from, const std::string& name, snd_seq_t* handle) {
    const int number = FirstFree(world.clients, from);
    Client& client = world.clients[number];
    // A client opened through snd_seq_open has no name yet and shows up as, for example,
    // "Client-128" until snd_seq_set_client_name is called.
    client.name = name.empty() ? "Client-" + std::to_string(number) : name;
    client.handle = handle;
    // Only a client with a handle has a reader to wake. The others keep -1, which tells the
    // cleanup that there is nothing to close.
    if (handle)
        client.pollFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    Announce(world, SND_SEQ_EVENT_CLIENT_START, {static_cast<unsigned char>(number), 0});
    return number;
}

// Takes down all that belongs to a client: subscriptions in both directions, ports, queues and
// descriptor. The handle itself is left to the caller, snd_seq_close, to delete.
void RemoveClient(World& world, int number) {
    Client& client = world.clients.at(number);
    // Dropped before the exits are announced, so the leaving client is not sent its own notices.
    std::erase_if(world.subscriptions, [&](const Subscription& subscription) {
        return subscription.sender.client == number || subscription.dest.client == number;
    });
    for (const auto& [port, unused] : client.ports)
        Announce(world, SND_SEQ_EVENT_PORT_EXIT,
                 {static_cast<unsigned char>(number), static_cast<unsigned char>(port)});
    std::erase_if(world.queues, [&](const auto& queue) { return queue.second.owner == number; });
    if (client.pollFd >= 0)
        close(client.pollFd);
    world.clients.erase(number);
    Announce(world, SND_SEQ_EVENT_CLIENT_EXIT, {static_cast<unsigned char>(number), 0});
    world.changed.notify_all();
}

void Misuse(World& world, const std::string& what) {
    world.misuses.push_back(what);
}

// What the library reports through its error handler: to the handler set, else to stderr,
// which the stand-in records instead of printing.
void Complain(World& world, std::unique_lock<std::mutex>& lock, int error, const char* what) {
    if (const snd_lib_error_handler_t handler = errorHandler.load()) {
        lock.unlock();
        handler("seq_hw.c", 1, "snd_seq_hw_open", error, "%s", what);
        lock.lock();
        return;
    }
    world.stderrLines.push_back(std::string("ALSA lib: ") + what);
}

// Carries out one drained queue command. An unknown queue gives -EINVAL, and a queue owned by
// another client -EPERM.
int ControlQueue(World& world, int client, const snd_seq_event_t& event) {
    const auto found = world.queues.find(event.data.queue.queue);
    if (found == world.queues.end())
        return -EINVAL;
    Queue& queue = found->second;
    if (queue.owner != client || world.queueControlRefused)
        return -EPERM;
    switch (event.type) {
    case SND_SEQ_EVENT_START:
        // A start sets the time back to 0, even on a queue that is already running; continue is
        // the one that keeps it.
        queue = Queue{client, true, 0, world.nowNs};
        return 0;
    case SND_SEQ_EVENT_STOP:
        // Computed while the queue still counts as running, since the helper ignores the clock
        // once the flag is off. Stopping twice leaves the time as it was.
        queue.heldNs = QueueTimeNs(world, queue);
        queue.running = false;
        return 0;
    case SND_SEQ_EVENT_CONTINUE:
        // Moving the resume point leaves the stopped interval out of the queue's time. On a
        // running queue it has to stay, or the time since the last resume would be lost.
        if (!queue.running)
            queue.resumedAtNs = world.nowNs;
        queue.running = true;
        return 0;
    default:
        return -EINVAL;
    }
}

void FillClientInfo(int number, const Client& client, snd_seq_client_info_t* info) {
    std::memset(info, 0, sizeof *info);
    info->client = number;
    // Cut to 63 characters and the terminator if the name is longer.
    std::snprintf(info->name, sizeof info->name, "%s", client.name.c_str());
}

void FillPortInfo(snd_seq_addr_t addr, const Port& port, snd_seq_port_info_t* info) {
    // Wipes whatever the caller had set, the walk's cursor included, so callers must read what
    // they need from the info before filling it. The type stays 0, as Port does not keep one.
    std::memset(info, 0, sizeof *info);
    info->addr = addr;
    std::snprintf(info->name, sizeof info->name, "%s", port.name.c_str());
    info->capability = port.capability;
    info->timestamping = port.timestamping;
    info->timestampReal = port.timestampReal;
    info->timestampQueue = port.timestampQueue;
}

} // namespace

FakeSequencer::FakeSequencer() : world_(std::make_unique<World>()) {
    Client& system = world_->clients[SND_SEQ_CLIENT_SYSTEM];
    system.name = "System";
    const unsigned both = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE |
                          SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE;
    // The system ports are put in directly, without an announcement: nobody can be subscribed yet.
    system.ports[SND_SEQ_PORT_SYSTEM_TIMER] = Port{"Timer", both};
    system.ports[SND_SEQ_PORT_SYSTEM_ANNOUNCE] =
        Port{"Announce", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ};
    errorHandler = nullptr;
    current = world_.get();
}

FakeSequencer::~FakeSequencer() {
    for (auto& [number, client] : world_->clients) {
        if (client.pollFd >= 0)
            close(client.pollFd);
        // Covers handles that were never closed. snd_seq_close removes the client's entry along
        // with its handle, so none is deleted twice.
        delete client.handle;
    }
    current = nullptr;
}

int FakeSequencer::AddClient(const std::string& Name) {
    std::lock_guard lock(world_->mutex);
    return CreateClient(*world_, kFirstDriverClient, Name, nullptr);
}

snd_seq_addr_t FakeSequencer::AddPort(int Client, const std::string& Name, unsigned Capability) {
    std::lock_guard lock(world_->mutex);
    return CreatePort(*world_, Client, Port{Name, Capability});
}

bool FakeSequencer::Connect(snd_seq_addr_t Sender, snd_seq_addr_t Dest) {
    std::lock_guard lock(world_->mutex);
    // Connects as a third program, so the destination needs the write and subscribe-write
    // capabilities and the sender the matching read ones. A pair already connected gives false.
    return Subscribe(*world_, -1, Sender, Dest) == 0;
}

int FakeSequencer::Send(snd_seq_addr_t From, snd_seq_event_t Event) {
    std::lock_guard lock(world_->mutex);
    return SendToSubscribers(*world_, From, Event);
}

int FakeSequencer::SendNote(snd_seq_addr_t From, snd_seq_event_type_t Type, std::uint8_t Note,
                            std::uint8_t Velocity) {
    snd_seq_event_t event = DirectEvent(Type);
    event.data.note.channel = 9;
    event.data.note.note = Note;
    event.data.note.velocity = Velocity;
    if (Type == SND_SEQ_EVENT_NOTE)
        event.data.note.duration = 96;
    // Send() takes the mutex, so it must not be held here.
    return Send(From, event);
}

void FakeSequencer::HoldDelivery(bool Hold) {
    std::lock_guard lock(world_->mutex);
    world_->holding = Hold;
    // Holding only sets the flag: events already waiting can still be read, and new ones pile up
    // in each client's held queue.
    if (Hold)
        return;
    for (auto& [number, client] : world_->clients) {
        if (client.held.empty())
            continue;
        if (client.waiting.empty()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = write(client.pollFd, &one, sizeof one);
        }
        // Held events go behind those still waiting, which keeps the order of arrival. They need
        // no stamping, having got theirs when they arrived.
        client.waiting.insert(client.waiting.end(), client.held.begin(), client.held.end());
        client.held.clear();
    }
    world_->changed.notify_all();
}

void FakeSequencer::Advance(std::int64_t Nanoseconds) {
    std::lock_guard lock(world_->mutex);
    // Running queues follow at once, as their time is derived from this. Nobody is woken, since
    // moving the clock makes no event readable.
    world_->nowNs += Nanoseconds;
}

std::int64_t FakeSequencer::Now() const {
    std::lock_guard lock(world_->mutex);
    return world_->nowNs;
}

std::optional<snd_seq_addr_t> FakeSequencer::FindPort(const std::string& ClientName,
                                                      const std::string& PortName) const {
    std::lock_guard lock(world_->mutex);
    for (const auto& [client, info] : world_->clients) {
        for (const auto& [port, portInfo] : info.ports) {
            // Both names must match exactly. If several ports do, the lowest client number wins,
            // then the lowest port number.
            if (info.name == ClientName && portInfo.name == PortName)
                return snd_seq_addr_t{static_cast<unsigned char>(client),
                                      static_cast<unsigned char>(port)};
        }
    }
    return std::nullopt;
}

std::vector<std::string> FakeSequencer::ClientNames() const {
    std::lock_guard lock(world_->mutex);
    std::vector<std::string> names;
    for (const auto& [number, client] : world_->clients)
        names.push_back(client.name);
    return names;
}

std::vector<std::string> FakeSequencer::SourcesOf(snd_seq_addr_t Dest) const {
    std::lock_guard lock(world_->mutex);
    std::vector<std::string> names;
    for (const Subscription& subscription : world_->subscriptions) {
        // Both lookups find something: Subscribe() accepts only existing ports, and a port goes
        // only with its client, which takes its subscriptions along.
        if (subscription.dest == Dest)
            names.push_back(world_->clients.at(subscription.sender.client).name + ":" +
                            fakeseq::FindPort(*world_, subscription.sender)->name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int FakeSequencer::StampQueueOf(snd_seq_addr_t Port) const {
    std::lock_guard lock(world_->mutex);
    // Qualified because the parameter hides the type Port and the member function hides the free
    // FindPort. The result is -1 both for a missing port and for one that asked for no stamps.
    const fakeseq::Port* port = fakeseq::FindPort(*world_, Port);
    return port && port->timestamping ? port->timestampQueue : -1;
}

int FakeSequencer::OpenClients() const {
    std::lock_guard lock(world_->mutex);
    return static_cast<int>(std::count_if(world_->clients.begin(), world_->clients.end(),
                                          [](const auto& client) { return client.second.handle; }));
}

bool FakeSequencer::WaitForSubscription(snd_seq_addr_t Sender, snd_seq_addr_t Dest) const {
    std::unique_lock lock(world_->mutex);
    // The condition is tested before sleeping, so a subscription that already exists returns at
    // once. False means the time ran out.
    return world_->changed.wait_for(lock, kHangGuard, [&] {
        return std::any_of(world_->subscriptions.begin(), world_->subscriptions.end(),
                           [&](const Subscription& subscription) {
                               return subscription.sender == Sender && subscription.dest == Dest;
                           });
    });
}

std::vector<std::string> FakeSequencer::Misuses() const {
    std::lock_guard lock(world_->mutex);
    return world_->misuses;
}

std::vector<std::string> FakeSequencer::StderrLines() const {
    std::lock_guard lock(world_->mutex);
    return world_->stderrLines;
}

void FakeSequencer::SetMissing(bool Missing) {
    std::lock_guard lock(world_->mutex);
    // Affects only later calls of snd_seq_open; clients already open carry on.
    world_->missing = Missing;
}

void FakeSequencer::SetQueuesRefused(bool Refused) {
    std::lock_guard lock(world_->mutex);
    world_->queuesRefused = Refused;
}

void FakeSequencer::SetPortsRefused(bool Refused) {
    std::lock_guard lock(world_->mutex);
    // Refuses ports created through snd_seq_create_port; the test's own AddPort() still works.
    world_->portsRefused = Refused;
}

void FakeSequencer::SetQueueControlRefused(bool Refused) {
    std::lock_guard lock(world_->mutex);
    world_->queueControlRefused = Refused;
}

void FakeSequencer::SetStampOnDelivery(bool Stamp) {
    std::lock_guard lock(world_->mutex);
    // When off, events reach the port with the queue, flags and time their sender set, even if the
    // port asked for stamps.
    world_->stampOnDelivery = Stamp;
}

} // namespace fakeseq

// The back end reads its clock where the queues read theirs.
std::int64_t midiport::MonotonicNowNs() {
    // Returns the same value as FakeSequencer::Now(), so a hit stamped from this clock can be
    // compared exactly while the test leaves the clock alone.
    fakeseq::World& world = fakeseq::TheWorld();
    std::lock_guard lock(world.mutex);
    return world.nowNs;
}

using fakeseq::TheWorld;
using fakeseq::World;

extern "C" {

int snd_lib_error_set_handler(snd_lib_error_handler_t handler) {
    fakeseq::errorHandler = handler;
    return 0;
}

int snd_seq_open(snd_seq_t** handle, const char* name, int streams, int mode) {
    World& world = TheWorld();
    std::unique_lock lock(world.mutex);
    *handle = nullptr;
    // Only these two device names are known. Another one is reported through the error handler, or
    // recorded as a line for stderr, before the call fails.
    if (!name || (std::strcmp(name, "default") != 0 && std::strcmp(name, "hw") != 0)) {
        fakeseq::Complain(world, lock, 0, "Unknown SEQ");
        return -ENOENT;
    }
    if (streams < SND_SEQ_OPEN_OUTPUT || streams > SND_SEQ_OPEN_DUPLEX)
        return -EINVAL;
    if (world.missing) {
        fakeseq::Complain(world, lock, ENOENT, "open /dev/snd/seq failed");
        return -ENOENT;
    }
    auto* seq = new snd_seq_t;
    seq->streams = streams;
    seq->nonblocking = (mode & SND_SEQ_NONBLOCK) != 0;
    // The new client gets the lowest free number from 128 up, apart from the test's clients, which
    // count from 16.
    seq->client = fakeseq::CreateClient(world, fakeseq::kFirstUserClient, "", seq);
    *handle = seq;
    return 0;
}

int snd_seq_close(snd_seq_t* seq) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    // Needs the client number from the handle, so the handle is deleted only afterwards.
    fakeseq::RemoveClient(world, seq->client);
    delete seq;
    return 0;
}

int snd_seq_client_id(snd_seq_t* seq) {
    return seq->client;
}

int snd_seq_poll_descriptors_count(snd_seq_t* seq, short events) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    // Asking for a direction the client lacks is recorded for the test to report, but the call
    // still answers normally.
    if (((events & POLLIN) && !(seq->streams & SND_SEQ_OPEN_INPUT)) ||
        ((events & POLLOUT) && !(seq->streams & SND_SEQ_OPEN_OUTPUT)))
        fakeseq::Misuse(world,
                        "poll descriptors asked for a direction the client was not opened for");
    return (events & (POLLIN | POLLOUT)) ? 1 : 0;
}

int snd_seq_poll_descriptors(snd_seq_t* seq, struct pollfd* pfds, unsigned int space,
                             short events) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    if (space < 1)
        return 0;
    short wanted = 0;
    if ((events & POLLIN) && (seq->streams & SND_SEQ_OPEN_INPUT))
        wanted |= POLLIN;
    if ((events & POLLOUT) && (seq->streams & SND_SEQ_OPEN_OUTPUT))
        wanted |= POLLOUT;
    // One descriptor serves both directions. It turns readable through the eventfd that Deliver()
    // and HoldDelivery() write to.
    pfds[0] = {world.clients.at(seq->client).pollFd, wanted, 0};
    return 1;
}

int snd_seq_event_input(snd_seq_t* seq, snd_seq_event_t** ev) {
    World& world = TheWorld();
    std::unique_lock lock(world.mutex);
    *ev = nullptr;
    if (!(seq->streams & SND_SEQ_OPEN_INPUT)) {
        fakeseq::Misuse(world, "event input on a client not opened for input");
        return -ENXIO;
    }
    // The waiting queue is touched only when the handle's own batch is used up; until then events
    // come from the batch without any wait.
    if (seq->read.empty()) {
        fakeseq::Client& client = world.clients.at(seq->client);
        if (client.waiting.empty() && seq->nonblocking)
            return -EAGAIN;
        // A blocking read that waits this long would have hung whoever waits for its thread.
        if (!world.changed.wait_for(lock, fakeseq::kHangGuard,
                                    [&] { return !client.waiting.empty(); })) {
            fakeseq::Misuse(world, "a blocking event input waited for good");
            return -EAGAIN;
        }
        // Takes all that is waiting at once and resets the descriptor. From here poll no longer
        // reports the events left in the batch, so a reader has to keep calling until the result
        // is 0 before it polls again.
        seq->read.assign(client.waiting.begin(), client.waiting.end());
        client.waiting.clear();
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(client.pollFd, &count, sizeof count);
    }
    seq->taken = seq->read.front();
    seq->read.pop_front();
    *ev = &seq->taken;
    // The bytes still in the batch: with three events taken together, the calls return the size of
    // two events, then of one, then 0.
    return static_cast<int>(seq->read.size() * sizeof(snd_seq_event_t));
}

int snd_seq_event_output(snd_seq_t* seq, snd_seq_event_t* ev) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    if (!(seq->streams & SND_SEQ_OPEN_OUTPUT))
        return -EINVAL;
    const bool queueControl = ev->type == SND_SEQ_EVENT_START || ev->type == SND_SEQ_EVENT_STOP ||
                              ev->type == SND_SEQ_EVENT_CONTINUE;
    // Only a start, stop or continue sent directly to the system timer port is modelled. Anything
    // else is recorded as a misuse and refused.
    if (ev->queue != SND_SEQ_QUEUE_DIRECT || !queueControl ||
        ev->dest.client != SND_SEQ_CLIENT_SYSTEM || ev->dest.port != SND_SEQ_PORT_SYSTEM_TIMER) {
        fakeseq::Misuse(world, "event output other than a direct queue control");
        return -EINVAL;
    }
    seq->output.push_back(*ev);
    return static_cast<int>(seq->output.size() * sizeof(snd_seq_event_t));
}

int snd_seq_drain_output(snd_seq_t* seq) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    std::vector<snd_seq_event_t> output;
    // The buffer is emptied first, so a command that fails is not tried again by the next drain;
    // those behind it in the batch go with it.
    output.swap(seq->output);
    for (const snd_seq_event_t& event : output) {
        if (const int error = fakeseq::ControlQueue(world, seq->client, event); error < 0)
            return error;
    }
    return 0;
}

int snd_seq_control_queue(snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev) {
    snd_seq_event_t own;
    // Without an event from the caller a local one is cleared and marked direct, which the check
    // in snd_seq_event_output requires. The command is only buffered there and takes effect at
    // snd_seq_drain_output.
    if (!ev) {
        snd_seq_ev_clear(&own);
        snd_seq_ev_set_direct(&own);
        ev = &own;
    }
    snd_seq_ev_set_queue_control(ev, static_cast<snd_seq_event_type_t>(type), q, value);
    return snd_seq_event_output(seq, ev);
}

int snd_seq_set_client_name(snd_seq_t* seq, const char* name) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    // Cut to the 63 characters that fit the info's name field. Names need not be unique here, so a
    // caller that wants a free one has to look through the clients itself.
    world.clients.at(seq->client).name = std::string(name).substr(0, 63);
    return 0;
}

int snd_seq_alloc_named_queue(snd_seq_t* seq, const char*) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    const int number = fakeseq::FirstFree(world.queues, 0);
    // Queue numbers run from 0 to 31; with all of them taken the call fails just as when queues
    // are refused.
    if (world.queuesRefused || number >= fakeseq::kMaxQueues)
        return -ENOMEM;
    // The queue belongs to this client and stands at 0 until a start command is drained.
    world.queues[number] = fakeseq::Queue{seq->client};
    return number;
}

int snd_seq_create_port(snd_seq_t* seq, snd_seq_port_info_t* info) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    if (world.portsRefused)
        return -ENOMEM;
    fakeseq::Port port{info->name, info->capability, info->timestamping != 0,
                       info->timestampReal != 0, info->timestampQueue};
    // The new address is written back into the info, which is where the caller reads its port
    // number from.
    info->addr = fakeseq::CreatePort(world, seq->client, std::move(port));
    return 0;
}

int snd_seq_connect_from(snd_seq_t* seq, int my_port, int src_client, int src_port) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    // Made on behalf of the client itself, so its own port's capabilities are not checked, while
    // the source must be readable and open to subscription.
    return fakeseq::Subscribe(
        world, seq->client,
        {static_cast<unsigned char>(src_client), static_cast<unsigned char>(src_port)},
        {static_cast<unsigned char>(seq->client), static_cast<unsigned char>(my_port)});
}

int snd_seq_get_any_client_info(snd_seq_t*, int client, snd_seq_client_info_t* info) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    const fakeseq::Client* found = fakeseq::FindClient(world, client);
    if (!found)
        return -ENOENT;
    fakeseq::FillClientInfo(client, *found, info);
    return 0;
}

int snd_seq_get_client_info(snd_seq_t* seq, snd_seq_client_info_t* info) {
    return snd_seq_get_any_client_info(seq, seq->client, info);
}

int snd_seq_query_next_client(snd_seq_t*, snd_seq_client_info_t* info) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    // The next higher number, so a walk starts from -1. With clients 0, 16 and 128 it gives those
    // three in turn and then -ENOENT.
    const auto next = world.clients.upper_bound(info->client);
    if (next == world.clients.end())
        return -ENOENT;
    fakeseq::FillClientInfo(next->first, next->second, info);
    return 0;
}

int snd_seq_get_any_port_info(snd_seq_t*, int client, int port, snd_seq_port_info_t* info) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    // A missing client and a missing port give different errors, -ENXIO and -ENOENT.
    if (!fakeseq::FindClient(world, client))
        return -ENXIO;
    const snd_seq_addr_t addr{static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
    const fakeseq::Port* found = fakeseq::FindPort(world, addr);
    if (!found)
        return -ENOENT;
    fakeseq::FillPortInfo(addr, *found, info);
    return 0;
}

int snd_seq_query_next_port(snd_seq_t*, snd_seq_port_info_t* info) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    const fakeseq::Client* client = fakeseq::FindClient(world, info->addr.client);
    if (!client)
        return -ENXIO;
    // As the kernel does: the number after the one given, in a byte, so the -1 (255) that
    // starts a walk becomes 0; then the nearest port from there.
    const int from = static_cast<unsigned char>(info->addr.port + 1);
    const auto next = client->ports.lower_bound(from);
    if (next != client->ports.end()) {
        // The client number is copied into the new address before FillPortInfo wipes the info it
        // comes from.
        fakeseq::FillPortInfo({info->addr.client, static_cast<unsigned char>(next->first)},
                              next->second, info);
        return 0;
    }
    return -ENOENT;
}

// The library's _alloca macros size their stack block with this, so it must match the struct
// defined here.
size_t snd_seq_client_info_sizeof() {
    return sizeof(snd_seq_client_info_t);
}

int snd_seq_client_info_get_client(const snd_seq_client_info_t* info) {
    return info->client;
}

const char* snd_seq_client_info_get_name(snd_seq_client_info_t* info) {
    // Points into the info itself, so the text changes when the same info is filled again.
    return info->name;
}

void snd_seq_client_info_set_client(snd_seq_client_info_t* info, int client) {
    info->client = client;
}

size_t snd_seq_port_info_sizeof() {
    return sizeof(snd_seq_port_info_t);
}

int snd_seq_port_info_get_port(const snd_seq_port_info_t* info) {
    return info->addr.port;
}

const char* snd_seq_port_info_get_name(const snd_seq_port_info_t* info) {
    return info->name;
}

unsigned int snd_seq_port_info_get_capability(const snd_seq_port_info_t* info) {
    return info->capability;
}

void snd_seq_port_info_set_client(snd_seq_port_info_t* info, int client) {
    info->addr.client = static_cast<unsigned char>(client);
}

void snd_seq_port_info_set_port(snd_seq_port_info_t* info, int port) {
    // Stored in a byte, so the -1 that starts a walk is kept as 255.
    info->addr.port = static_cast<unsigned char>(port);
}

void snd_seq_port_info_set_name(snd_seq_port_info_t* info, const char* name) {
    std::snprintf(info->name, sizeof info->name, "%s", name);
}

void snd_seq_port_info_set_capability(snd_seq_port_info_t* info, unsigned int capability) {
    info->capability = capability;
}

void snd_seq_port_info_set_type(snd_seq_port_info_t* info, unsigned int type) {
    info->type = type;
}

void snd_seq_port_info_set_timestamping(snd_seq_port_info_t* info, int enable) {
    info->timestamping = enable;
}

void snd_seq_port_info_set_timestamp_real(snd_seq_port_info_t* info, int realtime) {
    info->timestampReal = realtime;
}

void snd_seq_port_info_set_timestamp_queue(snd_seq_port_info_t* info, int queue) {
    // Read only when the port is created: changing the info afterwards leaves the existing port as
    // it is.
    info->timestampQueue = queue;
}

} // extern "C"
