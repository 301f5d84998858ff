// The messages of the chat protocol and the documents their bodies carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/XmlReader.h"

namespace protocol {

enum : int32_t {
    MSG_LOGIN = 1,
    MSG_ROOM_LIST = 2,
    MSG_JOIN_ROOM = 7,
    MSG_CHATTER_JOINED = 8,
    MSG_CHATTER_LEFT = 9,
    MSG_LEAVE_ROOM = 10,
    MSG_CHAT_TEXT = 11,
    MSG_CREATE_ROOM = 13,
};

// Body of a room-list request; not examined by the server.
inline constexpr std::string_view kRoomListRequestBody = "%%";
// Reply to a join when the room had nobody in it.
inline constexpr std::string_view kEmptyRoomReply = "dummy";

// The five values that announce a chatter.
struct ChatterDescription {
    std::string userName;
    std::string ip;
    int32_t encoderPort = 0;
    int32_t textPort = 0;
    int32_t clientPort = 0;

    friend bool operator==(const ChatterDescription&, const ChatterDescription&) = default;
};

namespace doc {

// Document A: <chatter username ="bob" ip ="10.0.0.2" encoderPort ="7070" textPort ="0" clientPort ="1042"/>
std::string BuildChatterAnnouncement(const ChatterDescription& c);

// Document B: <rooms><room name="C++" count ="0"/>...</rooms>
void BeginRoomList(std::string& out);
void AppendRoomEntry(std::string& out, std::string_view name, int32_t count);
void EndRoomList(std::string& out);

// Document C: <chatters> <chatter username="bob" ip="..." encoderPort="7070" textPort="0" clientPort="1042"/>
// </chatters>
void BeginChatterList(std::string& out);
void AppendChatterEntry(std::string& out, const ChatterDescription& c);
void EndChatterList(std::string& out);

// Document D: <chattext username ="bob"  text ="hi"><format>...</format></chattext>
std::string BuildChatText(std::string_view userName, std::string_view plain, std::string_view markup);

// Readers take attributes by position, whatever their names; missing values
// read as empty text or 0.
ChatterDescription ReadChatter(const XmlElement& element);

struct RoomEntry {
    std::string name;   // first attribute
    std::string count;  // last attribute, as text
};
RoomEntry ReadRoomEntry(const XmlElement& element);

struct ChatTextFields {
    std::string userName;                // first attribute
    std::string text;                    // second attribute
    const XmlElement* format = nullptr;  // first child element, or null
};
ChatTextFields ReadChatText(const XmlElement& element);

}  // namespace doc

}  // namespace protocol
