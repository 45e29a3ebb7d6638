// The link operations over a fake port: what a closed link does, which port
// an open picks, and that texts reach the port whole and in order.
#include <gtest/gtest.h>

#include <string>

#include "door.h"
#include "door_fake_devices.h"
#include "link/link.h"

namespace {

// Drives the link functions directly, without a door session. The link's state outlives a single
// test, so it is reset on both sides of each one; the reset in TearDown() runs while devices_
// still exists.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DoorReset();
    devices_.reset(new FakeDevices);
  }
  void TearDown() override { DoorReset(); }

  bool Open(int port, bool fossil, int flow = 2) {
    // Cleared first, so that a value found here later came from this open.
    status_ = 0;
    return LinkOpen(port, status_, 8, 'N', 1, 0, flow, fossil);
  }

  std::unique_ptr<FakeDevices> devices_;
  int status_ = 0;
};

// Calls the link operations on a closed link, where sending is silently ignored and receiving
// gives -1. The final LinkClose() must be harmless as well; the calling test checks that no port
// noticed any of it.
void ExpectClosedLinkBehaviour() {
  LinkSend('x');
  LinkSendText("text");
  LinkFlushInput();
  LinkSetDTR(0);
  LinkSetDTR(1);
  EXPECT_FALSE(LinkAvailable());
  EXPECT_EQ(LinkReceive(), -1);
  EXPECT_FALSE(LinkCarrierLost());
  EXPECT_EQ(LinkPollFd(), -1);
  LinkClose();
  EXPECT_FALSE(LinkIsOpen());
}

TEST_F(LinkTest, ClosedLinkTakesBytesAndHasNoInput) {
  // Input and a lost carrier are prepared on the port, so a closed link that still asked it would
  // report both.
  devices_->fossil.Feed("waiting");
  devices_->fossil.DropCarrier();
  {
    SCOPED_TRACE("never opened");
    ExpectClosedLinkBehaviour();
  }
  {
    SCOPED_TRACE("port 0");
    EXPECT_FALSE(Open(0, true));
    ExpectClosedLinkBehaviour();
  }
  {
    SCOPED_TRACE("open refused by the port");
    devices_->uart.open_succeeds = false;
    EXPECT_FALSE(Open(1, false));
    ExpectClosedLinkBehaviour();
  }
  {
    SCOPED_TRACE("after close");
    EXPECT_TRUE(Open(1, true));
    LinkClose();
    ExpectClosedLinkBehaviour();
  }
  EXPECT_EQ(devices_->fossil.sent, "");
  EXPECT_EQ(devices_->uart.sent, "");
  EXPECT_TRUE(devices_->fossil.dtr.empty());
  EXPECT_EQ(devices_->fossil.flushes, 0);
  // The one close belongs to the successful open; the closes made on a closed link must not reach
  // the port.
  EXPECT_EQ(devices_->fossil.closes, 1);
}

TEST_F(LinkTest, OpenChoosesThePortOfTheMode) {
  EXPECT_TRUE(Open(4, true, 3));
  EXPECT_EQ(devices_->fossil.opens, 1);
  EXPECT_EQ(devices_->fossil.settings.port, 4);
  EXPECT_EQ(devices_->fossil.settings.flow, 3);
  EXPECT_EQ(status_, 0x1954);
  EXPECT_EQ(LinkCarrierMode(), 2);  // as a driver leaves it after opening
  LinkSetCarrierMode(1);
  EXPECT_EQ(LinkCarrierMode(), 1);

  // Opening again closes the first port.
  EXPECT_TRUE(Open(2, false));
  EXPECT_EQ(devices_->fossil.closes, 1);
  EXPECT_EQ(devices_->uart.opens, 1);
  EXPECT_EQ(devices_->uart.settings.port, 2);
}

TEST_F(LinkTest, BytesPassInOrder) {
  ASSERT_TRUE(Open(1, true));
  FakeLink& port = devices_->fossil;
  // The length is given because the text holds a NUL, at which a plain C string would end.
  const std::string text("a\0\x1a\xff\r\n", 6);
  LinkSendText(text);
  LinkSend(0x00);
  LinkSend(0xFF);
  LinkSendText("");
  EXPECT_EQ(port.sent, text + std::string("\0\xff", 2));
  // The three sends are the six-byte text, 0x00 and 0xFF; the empty text causes none.
  ASSERT_EQ(port.sends.size(), 3u);  // a text goes to the port in one piece
  EXPECT_EQ(port.sends[0], text);

  port.Feed(std::string("\x00\xffz", 3));
  EXPECT_TRUE(LinkAvailable());
  EXPECT_EQ(LinkReceive(), 0x00);
  // 0xFF must come back as 255, not as a negative char, or it would look like the -1 that means no
  // input.
  EXPECT_EQ(LinkReceive(), 0xFF);
  EXPECT_EQ(LinkReceive(), 'z');
  EXPECT_FALSE(LinkAvailable());
  EXPECT_EQ(LinkReceive(), -1);

  port.Feed("typed ahead");
  LinkFlushInput();
  EXPECT_FALSE(LinkAvailable());
  EXPECT_EQ(port.flushes, 1);
}

TEST_F(LinkTest, CarrierAndDtrReachThePort) {
  ASSERT_TRUE(Open(1, false));
  FakeLink& port = devices_->uart;
  EXPECT_FALSE(LinkCarrierLost());
  LinkSetDTR(0);
  LinkSetDTR(1);
  // DTR changes arrive in call order: 0 as false, then 1 as true.
  EXPECT_EQ(port.dtr, (std::vector<bool>{false, true}));
  port.DropCarrier();
  EXPECT_TRUE(LinkCarrierLost());
  // With the carrier gone a text is still handed over whole.
  LinkSendText("after");
  EXPECT_EQ(port.sent, "after");
}

}  // namespace
