/*
 * Checks the documents that protocol::doc builds and how its readers take them apart again. The
 * building test compares whole strings, because the spacing around names and equals signs is part
 * of what is fixed. The reading tests first run text through XmlReader and then pass its first
 * element to a reader, so Parse() has to come before First(). The last test pins a value that does
 * not survive the round trip.
 */
#include <gtest/gtest.h>

#include "protocol/Catalogue.h"

TEST(Catalogue, DocumentsAreBuiltByteForByte) {
    const protocol::ChatterDescription bob{"bob", "10.0.0.2", 7070, 0, 1042};
    EXPECT_EQ(protocol::doc::BuildChatterAnnouncement(bob),
              "<chatter username =\"bob\" ip =\"10.0.0.2\" encoderPort =\"7070\" textPort =\"0\" clientPort "
              "=\"1042\"/>");

    std::string rooms;
    protocol::doc::BeginRoomList(rooms);
    protocol::doc::AppendRoomEntry(rooms, "C++", 0);
    protocol::doc::AppendRoomEntry(rooms, "TALK", 2);
    protocol::doc::EndRoomList(rooms);
    EXPECT_EQ(rooms, "<rooms><room name=\"C++\" count =\"0\"/><room name=\"TALK\" count =\"2\"/></rooms>");

    std::string chatters;
    protocol::doc::BeginChatterList(chatters);
    protocol::doc::AppendChatterEntry(chatters, bob);
    protocol::doc::EndChatterList(chatters);
    // The same bob is laid out differently here: username="bob" in a list entry, username ="bob"
    // in the announcement above, so the two forms need separate expected strings.
    EXPECT_EQ(chatters,
              "<chatters> <chatter username=\"bob\" ip=\"10.0.0.2\" encoderPort=\"7070\" textPort=\"0\" "
              "clientPort=\"1042\"/> </chatters>");

    EXPECT_EQ(protocol::doc::BuildChatText("ann", "Hi you", "<format></format>"),
              "<chattext username =\"ann\"  text =\"Hi you\"><format></format></chattext>");
}

TEST(Catalogue, ReadersTakeAttributesByPosition) {
    protocol::XmlReader a(protocol::doc::BuildChatterAnnouncement({"bob", "10.0.0.2", 7070, 0, 1042}));
    ASSERT_TRUE(a.Parse());
    const protocol::ChatterDescription c = protocol::doc::ReadChatter(*a.First());
    EXPECT_EQ(c.userName, "bob");
    EXPECT_EQ(c.ip, "10.0.0.2");
    EXPECT_EQ(c.encoderPort, 7070);
    EXPECT_EQ(c.textPort, 0);
    EXPECT_EQ(c.clientPort, 1042);

    // Names play no part; missing values read as empty or 0; ports as atoi.
    protocol::XmlReader b("<x q=\"ann\" r=\"1.2.3.4\" s=\"70x\"/>");
    ASSERT_TRUE(b.Parse());
    const protocol::ChatterDescription s = protocol::doc::ReadChatter(*b.First());
    EXPECT_EQ(s.userName, "ann");
    EXPECT_EQ(s.encoderPort, 70);
    // Only three values are present and clientPort is the fifth, so it falls back to 0.
    EXPECT_EQ(s.clientPort, 0);

    protocol::XmlReader room("<room name=\"TALK\" extra=\"z\" count =\"3\"/>");
    ASSERT_TRUE(room.Parse());
    EXPECT_EQ(protocol::doc::ReadRoomEntry(*room.First()).name, "TALK");
    // An attribute between name and count does not disturb the count. It comes back as text, "3",
    // not as a number.
    EXPECT_EQ(protocol::doc::ReadRoomEntry(*room.First()).count, "3");
    protocol::XmlReader bare("<room/>");
    ASSERT_TRUE(bare.Parse());
    EXPECT_EQ(protocol::doc::ReadRoomEntry(*bare.First()).name, "");

    protocol::XmlReader d(
        protocol::doc::BuildChatText("ann", "Hi", "<format><attr bold=\"bold\"></attr></format>"));
    ASSERT_TRUE(d.Parse());
    const auto t = protocol::doc::ReadChatText(*d.First());
    EXPECT_EQ(t.userName, "ann");
    EXPECT_EQ(t.text, "Hi");
    ASSERT_NE(t.format, nullptr);
    EXPECT_EQ(t.format->m_strName, "format");
}

TEST(Catalogue, AQuoteInAChatLineCutsTheTextWhenRead) {
    // The documents carry values unescaped: a quote ends the value early.
    protocol::XmlReader r(protocol::doc::BuildChatText("ann", "say \"hi\"", "<format></format>"));
    // The result is left unchecked: after the value ends at the inner quote, hi"" is still left in
    // the tag. The test needs only a first element.
    r.Parse();
    ASSERT_NE(r.First(), nullptr);
    // The value is cut to "say " and its outer space is trimmed.
    EXPECT_EQ(protocol::doc::ReadChatText(*r.First()).text, "say");
}
