// The telnet mode of the FOSSIL link.  libtelnet parses and builds the
// protocol; this unit keeps the option table, the CR NUL / CR LF rule and the
// buffering, and hands every byte on through the inner link so that carrier
// loss, flow and the descriptor to wait on stay the inner link's.
#include "telnet_link.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include <libtelnet.h>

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

bool IsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

class TelnetLink : public Link {
 public:
  explicit TelnetLink(std::unique_ptr<Link> inner) : inner_(std::move(inner)) {}
  ~TelnetLink() override { Free(); }

  bool Present() override { return inner_->Present(); }

  bool Open(const LinkSettings& settings, int& status) override {
    Free();
    if (!inner_->Open(settings, status)) return false;
    telnet_ = telnet_init(kOptions, &TelnetLink::OnEvent, 0, this);
    if (telnet_ == nullptr) return true;  // out of memory: the plain stream is still there
    received_.clear();
    pos_ = 0;
    after_cr_ = false;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    FlushOut();
    return true;
  }

  void Close() override {
    inner_->Close();
    Free();
  }

  void Send(const char* bytes, std::size_t count) override {
    if (telnet_ == nullptr) {
      inner_->Send(bytes, count);
      return;
    }
    telnet_send(telnet_, bytes, count);
    FlushOut();
  }

  bool Available() override {
    Pump();
    return pos_ < received_.size();
  }

  int Receive() override {
    Pump();
    if (pos_ >= received_.size()) return -1;
    return static_cast<unsigned char>(received_[pos_++]);
  }

  void FlushInput() override {
    Pump();
    received_.clear();
    pos_ = 0;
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
  void LookAgain() override { inner_->LookAgain(); }
  bool GatherOutput() override { return inner_->GatherOutput(); }

 private:
  void Free() {
    if (telnet_ != nullptr) telnet_free(telnet_);
    telnet_ = nullptr;
    out_.clear();
  }

  // Everything the inner link has received goes through the parser.
  void Pump() {
    if (telnet_ == nullptr) {
      while (inner_->Available()) received_ += static_cast<char>(inner_->Receive());
      return;
    }
    if (pos_ > 0 && pos_ == received_.size()) {
      received_.clear();
      pos_ = 0;
    }
    char chunk[4096];
    for (;;) {
      std::size_t n = 0;
      while (n < sizeof chunk && inner_->Available()) {
        int byte = inner_->Receive();
        if (byte < 0) break;
        chunk[n++] = static_cast<char>(byte);
      }
      if (n == 0) break;
      telnet_recv(telnet_, chunk, n);
      if (n < sizeof chunk) break;
    }
    FlushOut();  // answers to the client's negotiation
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
      received_ += c;
    }
  }

  // The parser's output is gathered and sent with one write.
  void FlushOut() {
    if (out_.empty()) return;
    std::string bytes;
    bytes.swap(out_);
    inner_->Send(bytes.data(), bytes.size());
  }

  static void OnEvent(telnet_t*, telnet_event_t* event, void* self_ptr) {
    auto* self = static_cast<TelnetLink*>(self_ptr);
    switch (event->type) {
      case TELNET_EV_DATA:
        self->TakeData(event->data.buffer, event->data.size);
        break;
      case TELNET_EV_SEND:
        self->out_.append(event->data.buffer, event->data.size);
        break;
      default:
        break;  // negotiation is answered by libtelnet; sub-negotiation is not used
    }
  }

  std::unique_ptr<Link> inner_;
  telnet_t* telnet_ = nullptr;
  std::string received_;  // keys not yet read, from pos_
  std::size_t pos_ = 0;
  bool after_cr_ = false;
  std::string out_;       // protocol bytes waiting to be sent
};

bool IsTcpSocket(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t len = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return false;
  len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return false;
  return (domain == AF_INET || domain == AF_INET6) && type == SOCK_STREAM;
}

}  // namespace

std::unique_ptr<Link> MakeTelnetLink(std::unique_ptr<Link> inner) {
  return std::make_unique<TelnetLink>(std::move(inner));
}

bool TelnetWanted(int fd) {
  const int choice = EnvSwitch("VPH_TELNET");
  return choice >= 0 ? choice == 1 : IsTcpSocket(fd);
}

std::unique_ptr<Link> MakeFossilLink(int in_fd, int out_fd) {
  std::unique_ptr<Link> link = MakeStdioLink(in_fd, out_fd);
  if (TelnetWanted(in_fd)) link = MakeTelnetLink(std::move(link));
  return link;
}
