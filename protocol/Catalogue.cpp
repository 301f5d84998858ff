/*
 * Writes and reads the small XML documents that message bodies carry. A list is built in the
 * caller's string by calling its begin, append and end functions in that order, while the
 * announcement and the chat text come back as finished strings. The readers go by attribute
 * position, so the order in which the builders write attributes is part of the format.
 */
#include "protocol/Catalogue.h"

#include "protocol/Envelope.h"

namespace protocol {

namespace doc {

namespace {

void AppendInt(std::string& out, int32_t v) {
    out += std::to_string(v);
}

}  // namespace

std::string BuildChatterAnnouncement(const ChatterDescription& c) {
    std::string out;
    // The fixed text takes 74 bytes, which leaves 22 for the three numbers: enough for ports of
    // five digits each.
    out.reserve(96 + c.userName.size() + c.ip.size());
    out += "<chatter username =\"";
    out += c.userName;
    out += "\" ip =\"";
    out += c.ip;
    out += "\" encoderPort =\"";
    AppendInt(out, c.encoderPort);
    out += "\" textPort =\"";
    AppendInt(out, c.textPort);
    out += "\" clientPort =\"";
    AppendInt(out, c.clientPort);
    out += "\"/>";
    return out;
}

void BeginRoomList(std::string& out) {
    out += "<rooms>";
}

void AppendRoomEntry(std::string& out, std::string_view name, int32_t count) {
    out += "<room name=\"";
    out += name;
    out += "\" count =\"";
    AppendInt(out, count);
    out += "\"/>";
}

void EndRoomList(std::string& out) {
    out += "</rooms>";
}

void BeginChatterList(std::string& out) {
    out += "<chatters>";
}

// Unlike the announcement, an entry starts with a space and has none before its equals signs; the
// attribute order is the same, so ReadChatter takes both.
void AppendChatterEntry(std::string& out, const ChatterDescription& c) {
    out += " <chatter username=\"";
    out += c.userName;
    out += "\" ip=\"";
    out += c.ip;
    out += "\" encoderPort=\"";
    AppendInt(out, c.encoderPort);
    out += "\" textPort=\"";
    AppendInt(out, c.textPort);
    out += "\" clientPort=\"";
    AppendInt(out, c.clientPort);
    out += "\"/>";
}

void EndChatterList(std::string& out) {
    out += " </chatters>";
}

std::string BuildChatText(std::string_view userName, std::string_view plain, std::string_view markup) {
    std::string out;
    out.reserve(40 + userName.size() + plain.size() + markup.size());
    out += "<chattext username =\"";
    out += userName;
    out += "\"  text =\"";
    out += plain;
    out += "\">";
    // The markup goes between the tags, so its first element is what ReadChatText returns as
    // format.
    out += markup;
    out += "</chattext>";
    return out;
}

ChatterDescription ReadChatter(const XmlElement& element) {
    ChatterDescription c;
    c.userName = element.AttrValue(0);
    c.ip = element.AttrValue(1);
    c.encoderPort = envelope::CToInt(element.AttrValue(2));
    c.textPort = envelope::CToInt(element.AttrValue(3));
    c.clientPort = envelope::CToInt(element.AttrValue(4));
    return c;
}

RoomEntry ReadRoomEntry(const XmlElement& element) {
    RoomEntry r;
    // With no attributes the last index would fall below zero. With just one, name and count both
    // get its value.
    if (element.AttrCount() > 0) {
        r.name = element.AttrValue(0);
        r.count = element.AttrValue(element.AttrCount() - 1);
    }
    return r;
}

ChatTextFields ReadChatText(const XmlElement& element) {
    ChatTextFields f;
    f.userName = element.AttrValue(0);
    f.text = element.AttrValue(1);
    if (!element.m_children.empty()) {
        // Borrowed from the element's children, so it must not be used after they are gone.
        f.format = element.m_children.front().get();
    }
    return f;
}

}  // namespace doc

}  // namespace protocol
