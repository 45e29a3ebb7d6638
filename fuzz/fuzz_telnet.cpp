// The telnet link of a served caller over a stream the fuzzer plays: the
// input, cut into pieces where its bytes say, arrives piece by piece and the
// keys are taken after each, in both ways a door or a host reads; output is
// sent in between.  Whatever arrives, no key is made of the protocol, the
// type-ahead stays bounded and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "links/link_device.h"
#include "links/telnet.h"
#include "links/type_ahead.h"

namespace {

// The stream: bytes handed over a piece at a time, what is sent dropped.
struct PlayedLink : Link {
  std::string pending;
  std::size_t at = 0;
  bool Present() override { return true; }
  bool Open(const LinkSettings&, int& status) override {
    status = 0x1954;
    return true;
  }
  void Close() override {}
  void Send(const char*, std::size_t) override {}
  bool Available() override { return at < pending.size(); }
  int Receive() override { return at < pending.size() ? static_cast<unsigned char>(pending[at++]) : -1; }
  void FlushInput() override { at = pending.size(); }
  bool CarrierLost() override { return false; }
  void SetDTR(bool) override {}
  int PollFd() override { return -1; }
};

void Play(const std::uint8_t* data, std::size_t size, TelnetReading reading) {
  auto inner = std::make_unique<PlayedLink>();
  PlayedLink* stream = inner.get();
  std::unique_ptr<Link> link = MakeTelnetLink(std::move(inner), reading);
  int status = 0;
  link->Open(LinkSettings{}, status);
  std::size_t i = 0;
  while (i < size) {
    // A piece: the next byte's low six bits say how long (1 to 64 bytes).
    const std::size_t length = 1 + (data[i] & 63);
    const std::size_t end = i + 1 + length < size ? i + 1 + length : size;
    stream->pending.assign(reinterpret_cast<const char*>(data) + i + 1,
                           end > i + 1 ? end - i - 1 : 0);
    stream->at = 0;
    std::size_t keys = 0;
    while (link->Available()) {
      if (link->Receive() < 0) std::abort();
      if (++keys > kTypeAheadBytes + stream->pending.size()) std::abort();
    }
    link->Send("\xff\r\n", 3);
    i = end;
  }
  link->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Play(data, size, TelnetReading::kWholeStream);
  Play(data, size, TelnetReading::kUpToEachKey);
  return 0;
}
