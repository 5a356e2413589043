// Whole component streams: the plain "TPF0" form and the resource-framed form that byte-block
// properties use to carry a component of their own.
#include "toolkit/Streaming.h"

namespace tk {

namespace {

constexpr std::uint8_t ResourceMarker = 0xFF;
constexpr std::uint16_t ComponentResourceType = 10;
constexpr std::uint16_t ComponentResourceFlags = 0x1030;

void WriteLittleEndian(TStream& Stream, std::uint32_t Value, int Bytes) {
    std::uint8_t buffer[4];
    for (int i = 0; i < Bytes; ++i)
        buffer[i] = static_cast<std::uint8_t>(Value >> (8 * i));
    Stream.WriteBuffer(buffer, Bytes);
}

// Reads a little-endian number of the frame, or fails with EInvalidImage when it is cut short.
std::uint32_t ReadFrameNumber(TStream& Stream, int Bytes) {
    std::uint8_t buffer[4] = {};
    if (Stream.Read(buffer, Bytes) != Bytes)
        throw EInvalidImage("Invalid stream format: resource header cut short");
    std::uint32_t value = 0;
    for (int i = Bytes; i-- > 0;)
        value = (value << 8) | buffer[i];
    return value;
}

} // namespace

void WriteComponentStream(TStream& Stream, TComponent* Root) {
    TWriter writer(Stream, Root);
    writer.WriteRootComponent(Root);
}

void ReadComponentStream(TStream& Stream, TComponent* Root) {
    TReader reader(Stream, Root);
    reader.ReadRootComponent(Root);
}

void WriteComponentResource(TStream& Stream, const std::string& ResourceName, TComponent* Root) {
    // Written into a byte block of another stream, the framed stream carries on its nesting.
    const auto* block = dynamic_cast<const TDefinitionBlockStream*>(&Stream);
    TDefinitionBlockStream body({}, block ? block->Nesting() : 0);
    WriteComponentStream(body, Root);
    if (body.Size() > 0xFFFFFFFFLL)
        throw EWriteError("Component stream too long for a resource");

    std::string upperName = ResourceName;
    for (char& c : upperName)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);

    Stream.WriteBuffer(&ResourceMarker, 1);
    WriteLittleEndian(Stream, ComponentResourceType, 2);
    Stream.WriteBuffer(upperName.c_str(), static_cast<std::int64_t>(upperName.size()) + 1);
    WriteLittleEndian(Stream, ComponentResourceFlags, 2);
    WriteLittleEndian(Stream, static_cast<std::uint32_t>(body.Size()), 4);
    Stream.WriteBuffer(body.Bytes().data(), body.Size());
}

void ReadComponentResource(TStream& Stream, TComponent* Root) {
    if (ReadFrameNumber(Stream, 1) != ResourceMarker ||
        ReadFrameNumber(Stream, 2) != ComponentResourceType)
        throw EInvalidImage("Invalid stream format: not a component resource");
    // The name ends with 0; a frame without the end is cut short.
    while (ReadFrameNumber(Stream, 1) != 0) {
    }
    ReadFrameNumber(Stream, 2); // flags: nothing depends on them
    const std::int64_t length = ReadFrameNumber(Stream, 4);
    if (length > Stream.Size() - Stream.Position())
        throw EReadError("Unexpected end of stream: the component resource is cut short");

    // The component stream is read from its own bytes only, so it cannot run into what follows;
    // when the frame came in a byte block of another stream, the nesting carries on.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    Stream.ReadBuffer(bytes.data(), length);
    const auto* block = dynamic_cast<const TDefinitionBlockStream*>(&Stream);
    TDefinitionBlockStream body(std::move(bytes), block ? block->Nesting() : 0);
    ReadComponentStream(body, Root);
}

} // namespace tk
