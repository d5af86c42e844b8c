// The frames of the MeshCore companion radio protocol, as the client writes
// and reads them.
//
// Every frame begins with a one-byte code; offsets count from that byte.
// Integers are little-endian, times are u32 Unix seconds, texts are UTF-8
// with no terminator except in a fixed-width field, where the text ends at
// the first zero byte. A code below 0x80 answers the command in progress; a
// code of 0x80 or more is a push that the radio sends on its own.
//
// The decoders take a whole frame from the radio, check its length before
// every field, and give nothing for a frame that is not what they read; the
// builders give the command frames byte for byte. Pure functions, safe from
// any thread.
#ifndef BRM_MESH_FRAMES_H_
#define BRM_MESH_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mesh/records.h"

namespace brm::mesh {

// Commands.
inline constexpr uint8_t kCmdAppStart = 0x01;
inline constexpr uint8_t kCmdSendDirect = 0x02;
inline constexpr uint8_t kCmdSendChannel = 0x03;
inline constexpr uint8_t kCmdListContacts = 0x04;
inline constexpr uint8_t kCmdSetClock = 0x06;
inline constexpr uint8_t kCmdNextMessage = 0x0A;
inline constexpr uint8_t kCmdDeviceQuery = 0x16;
inline constexpr uint8_t kCmdChannelInfo = 0x1F;

// Replies.
inline constexpr uint8_t kReplyOK = 0x00;
inline constexpr uint8_t kReplyError = 0x01;
inline constexpr uint8_t kReplyContactsStart = 0x02;
inline constexpr uint8_t kReplyContact = 0x03;
inline constexpr uint8_t kReplyContactsEnd = 0x04;
inline constexpr uint8_t kReplySelfInfo = 0x05;
inline constexpr uint8_t kReplySent = 0x06;
inline constexpr uint8_t kReplyDirect = 0x07;
inline constexpr uint8_t kReplyChannel = 0x08;
inline constexpr uint8_t kReplyNoMore = 0x0A;
inline constexpr uint8_t kReplyDirectSNR = 0x10;
inline constexpr uint8_t kReplyChannelSNR = 0x11;
inline constexpr uint8_t kReplyChannelInfo = 0x12;

// Pushes.
inline constexpr uint8_t kFirstPush = 0x80;
inline constexpr uint8_t kPushAdvert = 0x80;
inline constexpr uint8_t kPushPathUpdated = 0x81;
inline constexpr uint8_t kPushConfirmed = 0x82;
inline constexpr uint8_t kPushMessagesWaiting = 0x83;
inline constexpr uint8_t kPushNewContact = 0x8A;
inline constexpr uint8_t kPushContactsChanged = 0x8F;

// Sizes.
inline constexpr size_t kContactFrameSize = 148;  // a contact, at least
inline constexpr size_t kSelfInfoMinSize = 58;
inline constexpr size_t kChannelInfoMinSize = 34;
inline constexpr size_t kNameFieldSize = 32;
inline constexpr size_t kKeyPrefixSize = 6;   // bytes of a key on the air
inline constexpr size_t kMaxTextBytes = 160;  // the most a radio carries
inline constexpr int kChannelSlots = 8;       // channels asked for: 0 to 7

// The code of the radio's error reply, carried as the payload of the Error
// that an exchange fails with (As<ErrCode>() finds it).
struct ErrCode {
  uint8_t code = 0;
};
// "the radio does not support this command" (1), "the radio does not know
// that contact or channel" (2), "the radio's table is full, or the message
// is too long" (3), "the radio is busy" (4), "the radio refused the
// request" (6), otherwise "the radio returned error %d".
std::string ErrCodeText(uint8_t code);
Error RadioError(uint8_t code);

// The text of a fixed-width field: up to its first zero byte.
std::string CString(std::string_view field);

// A contact reply (0x03) or new-contact push (0x8A) of at least 148 bytes:
// key at 1-32, type at 33, path length at 35 (0xFF is -1), name at 100-131,
// last-heard time at 132 (0 is the zero time). Shorter frames give none.
std::optional<Contact> ParseContact(std::string_view frame);
// A self-info reply of at least 58 bytes: key at 4-35, the name from 58 to
// the end without trailing zero bytes. Shorter frames give none; the code
// is the caller's to check.
std::optional<SelfInfo> ParseSelf(std::string_view frame);
// A channel-info reply (0x12) of at least 34 bytes with a non-empty name:
// the channel number at 1 (as the radio reports it) and the name at 2-33.
std::optional<Channel> ParseChannel(std::string_view frame);
// A received message (0x07, 0x10 direct; 0x08, 0x11 channel), with conv,
// text, time and snr filled; a channel text "<name>: <text>" whose name is
// at most 32 bytes also gives from. A direct message's sender is only its
// key prefix, in conv ("c:" and 12 hex digits): naming it needs the
// contact table. A direct text of a kind other than 0 (plain) or 2 (signed:
// four bytes of the signer's key lead the text) is not a message.
std::optional<Message> DecodeMessage(std::string_view frame);

// The checks every sent text passes: "the message is empty" (nothing but
// white space), "the message is %d bytes; the radio carries at most %d",
// "the message has a NUL character".
Result<void> CheckText(std::string_view text);

// Command frames.
std::string DeviceQueryFrame();                 // 0x16 0x03
std::string AppStartFrame();                    // 0x01 0x01, 6 zeros, name
std::string SetClockFrame(uint32_t unix_secs);  // 0x06, u32
std::string ListContactsFrame();                // 0x04
std::string ChannelInfoFrame(uint8_t channel);  // 0x1F, channel
std::string NextMessageFrame();                 // 0x0A
// 0x02, 0x00, 0x00, u32 stamp, the key's first 6 bytes, the text.
// REQUIRES: key holds at least 6 bytes.
std::string DirectTextFrame(uint32_t stamp, std::string_view key,
                            std::string_view text);
// 0x03, 0x00, channel, u32 stamp, the text.
std::string ChannelTextFrame(uint8_t channel, uint32_t stamp,
                             std::string_view text);

}  // namespace brm::mesh

#endif  // BRM_MESH_FRAMES_H_
