// The telnet mode of the FOSSIL link.  libtelnet parses and builds the
// protocol; this unit keeps the option table, the CR NUL / CR LF rule, the
// filter that keeps subnegotiations short and whole, and the buffering, and
// hands every byte on through the inner link so that carrier loss, flow and
// the descriptor to wait on stay the inner link's.
#include "links/telnet.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>

#include <libtelnet.h>

#include "give_up.h"
#include "links/type_ahead.h"
#include "env_switch.h"

namespace {

// What the door does: it echoes and suppresses go-ahead itself, and takes
// and sends 8-bit data (binary both ways).  It accepts the client's window
// size (and ignores it); everything else is refused by libtelnet.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// One call parses what has arrived, but no more than kPumpBytes, and stops
// after kPumpBytesWithKeys once keys wait: a flood neither holds the door
// here nor leaves keys unseen behind a long run of commands.
constexpr std::size_t kPumpBytes = 4 << 20;
constexpr std::size_t kPumpBytesWithKeys = 65536;
constexpr std::size_t kSubnegotiationBytes = 64;  // of a window-size report kept (it needs 4 to 8)
constexpr std::size_t kAnswerBytes = 4096;        // protocol answers waiting for a caller who does not read

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253,
                        kDont = 254;

bool IsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

bool IsTcpSocket(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t len = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return false;
  len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return false;
  return (domain == AF_INET || domain == AF_INET6) && type == SOCK_STREAM;
}

// The raw stream before libtelnet: every command passes, and a
// subnegotiation reaches the parser only for the window size, cut to
// kSubnegotiationBytes, and never broken (a stray IAC in it is dropped), so
// that libtelnet's own overflow, which turns the rest of an overlong one into
// data, and its sub-parsers (terminal type, environment, compression) are
// never reached.  A dropped subnegotiation lasts up to its IAC SE.
class SubnegotiationFilter {
 public:
  // Appends to out what the parser is given of byte.
  void Take(unsigned char byte, std::string& out) {
    switch (state_) {
      case State::kData:
        if (byte == kIac) {
          state_ = State::kCommand;  // held until the next byte says what it starts
        } else {
          out += static_cast<char>(byte);
        }
        return;
      case State::kCommand:
        if (byte == kSb) {
          state_ = State::kSubOption;
          return;
        }
        out += static_cast<char>(kIac);
        out += static_cast<char>(byte);
        state_ = byte == kWill || byte == kWont || byte == kDo || byte == kDont ? State::kOption
                                                                                 : State::kData;
        return;
      case State::kOption:  // the option of a negotiation, whatever its value
        out += static_cast<char>(byte);
        state_ = State::kData;
        return;
      case State::kSubOption:
        kept_ = byte == TELNET_TELOPT_NAWS;
        length_ = 0;
        if (kept_) out += std::string{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(byte)};
        state_ = State::kSub;
        return;
      case State::kSub:
        if (byte == kIac) {
          state_ = State::kSubIac;
        } else if (kept_ && length_ < kSubnegotiationBytes) {
          out += static_cast<char>(byte);
          ++length_;
        }
        return;
      case State::kSubIac:
        state_ = State::kSub;
        if (byte == kSe) {
          if (kept_) out += std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
          state_ = State::kData;
        } else if (byte == kIac && kept_ && length_ < kSubnegotiationBytes) {
          out += std::string{static_cast<char>(kIac), static_cast<char>(kIac)};
          ++length_;
        }
        return;
    }
  }

 private:
  enum class State { kData, kCommand, kOption, kSubOption, kSub, kSubIac };
  State state_ = State::kData;
  bool kept_ = false;       // this subnegotiation reaches the parser
  std::size_t length_ = 0;  // its bytes so far
};

class TelnetLink : public Link {
 public:
  TelnetLink(std::unique_ptr<Link> inner, TelnetReading reading)
      : inner_(std::move(inner)), reading_(reading) {}
  ~TelnetLink() override { Free(); }

  bool Present() override { return inner_->Present(); }

  bool Open(const LinkSettings& settings, int& status) override {
    Free();
    if (!inner_->Open(settings, status)) return false;
    keys_.Clear();
    after_cr_ = false;
    filter_ = SubnegotiationFilter();
    telnet_ = telnet_init(kOptions, &TelnetLink::OnEvent, 0, this);
    if (telnet_ == nullptr) return true;  // out of memory: the plain stream is still there
    const int fd = inner_->PollFd();
    if (IsTcpSocket(fd)) {
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    FlushOut(0);
    return true;
  }

  void Close() override {
    inner_->Close();
    Free();
  }

  void Send(const char* bytes, std::size_t count) override {
    while (count > 0) {
      const std::size_t n = SendSome(bytes, count, 1000);
      bytes += n;
      count -= n;
      if (n == 0 && (inner_->CarrierLost() || LinkGivingUp())) return;
    }
  }

  std::size_t SendSome(const char* bytes, std::size_t count, int wait_ms) override {
    if (telnet_ == nullptr) return inner_->SendSome(bytes, count, wait_ms);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    if (!FlushOut(wait_ms)) return 0;
    std::string wire;
    wire.reserve(count + 16);
    for (std::size_t i = 0; i < count; ++i) {
      wire += bytes[i];
      if (static_cast<unsigned char>(bytes[i]) == kIac) wire += bytes[i];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    const std::size_t went = inner_->SendSome(wire.data(), wire.size(),
                                              left.count() > 0 ? static_cast<int>(left.count()) : 0);
    // The bytes whose wire form went whole; a doubled 255 cut in two counts
    // as taken, its second half waiting to go first next time.
    std::size_t taken = 0;
    for (std::size_t at = 0; taken < count; ++taken) {
      const bool doubled = static_cast<unsigned char>(bytes[taken]) == kIac;
      const std::size_t length = doubled ? 2 : 1;
      if (at + length > went) {
        if (doubled && at + 1 == went) {
          out_.assign(1, static_cast<char>(kIac));
          ++taken;
        }
        break;
      }
      at += length;
    }
    return taken;
  }

  bool Available() override {
    if (reading_ == TelnetReading::kWholeStream || keys_.Empty()) Pump();
    return !keys_.Empty();
  }

  int Receive() override {
    if (reading_ == TelnetReading::kWholeStream || keys_.Empty()) Pump();
    return keys_.Take();
  }

  void FlushInput() override {
    Pump();
    keys_.Clear();
  }

  bool CarrierLost() override { return inner_->CarrierLost(); }
  // A telnet caller has no modem line: dropping DTR hangs up the connection
  // itself (every descriptor of the socket, the host's included).
  void SetDTR(bool on) override {
    inner_->SetDTR(on);
    if (!on && telnet_ != nullptr && IsSocket(inner_->PollFd())) shutdown(inner_->PollFd(), SHUT_RDWR);
  }
  int PollFd() override { return inner_->PollFd(); }
  int HangUpFd() override { return inner_->HangUpFd(); }
  void Polled(bool readable, bool hung_up) override { inner_->Polled(readable, hung_up); }
  // Keys that wait already answer the next input call without a look.
  void LookAgain() override {
    if (keys_.Empty()) inner_->LookAgain();
  }
  bool GatherOutput() override { return inner_->GatherOutput(); }

 private:
  void Free() {
    if (telnet_ != nullptr) telnet_free(telnet_);
    telnet_ = nullptr;
    out_.clear();
  }

  // What the inner link has received goes through the filter and the parser.
  void Pump() {
    const bool one_key = reading_ == TelnetReading::kUpToEachKey;
    char chunk[4096];
    for (std::size_t parsed = 0; parsed < kPumpBytes;) {
      if (!keys_.Empty() && (one_key || parsed >= kPumpBytesWithKeys)) break;
      const std::size_t want = one_key ? 1 : sizeof chunk;
      std::size_t n = 0;
      while (n < want && inner_->Available()) {
        const int byte = inner_->Receive();
        if (byte < 0) break;
        chunk[n++] = static_cast<char>(byte);
      }
      if (n == 0) break;
      parsed += n;
      if (telnet_ == nullptr) {
        keys_.Append(chunk, n);
        continue;
      }
      filtered_.clear();
      for (std::size_t i = 0; i < n; ++i) filter_.Take(static_cast<unsigned char>(chunk[i]), filtered_);
      if (!filtered_.empty()) telnet_recv(telnet_, filtered_.data(), filtered_.size());
    }
    FlushOut(0);  // answers to the client's negotiation
  }

  // Key data from the parser: a NUL or LF right after a CR belongs to the CR.
  void TakeData(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (after_cr_ && (c == '\0' || c == '\n')) {
        after_cr_ = false;
        continue;
      }
      after_cr_ = c == '\r';
      keys_.Append(&c, 1);
    }
  }

  // Sends what waits of the protocol's own bytes within wait_ms; true when nothing waits.
  bool FlushOut(int wait_ms) {
    if (out_.empty()) return true;
    out_.erase(0, inner_->SendSome(out_.data(), out_.size(), wait_ms));
    return out_.empty();
  }

  static void OnEvent(telnet_t*, telnet_event_t* event, void* self_ptr) {
    auto* self = static_cast<TelnetLink*>(self_ptr);
    switch (event->type) {
      case TELNET_EV_DATA:
        self->TakeData(event->data.buffer, event->data.size);
        break;
      case TELNET_EV_SEND:
        // A caller who sends commands and reads no answer is answered no further.
        if (self->out_.size() < kAnswerBytes) self->out_.append(event->data.buffer, event->data.size);
        break;
      default:
        break;  // negotiation is answered by libtelnet; the window size is not used
    }
  }

  std::unique_ptr<Link> inner_;
  TelnetReading reading_;
  telnet_t* telnet_ = nullptr;
  SubnegotiationFilter filter_;
  std::string filtered_;   // what the filter passes of one chunk (kept to be reused)
  TypeAhead keys_;         // keys not yet read
  bool after_cr_ = false;
  std::string out_;        // protocol bytes waiting to be sent, before any data
};

}  // namespace

std::unique_ptr<Link> MakeTelnetLink(std::unique_ptr<Link> inner, TelnetReading reading) {
  return std::make_unique<TelnetLink>(std::move(inner), reading);
}

std::unique_ptr<Link> MakeTelnetStdioLink(int in_fd, int out_fd, TelnetReading reading) {
  const StreamReading stream = reading == TelnetReading::kUpToEachKey ? StreamReading::kOneByteAtATime
                                                                      : StreamReading::kKeepInKernel;
  return MakeTelnetLink(MakeStdioLink(in_fd, out_fd, stream), reading);
}

bool TelnetWanted(int fd) {
  const int choice = EnvSwitch("VPH_TELNET");
  return choice >= 0 ? choice == 1 : IsTcpSocket(fd);
}

std::unique_ptr<Link> MakeFossilLink(int in_fd, int out_fd) {
  if (TelnetWanted(in_fd)) return MakeTelnetStdioLink(in_fd, out_fd);
  return MakeStdioLink(in_fd, out_fd);
}
