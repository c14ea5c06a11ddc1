// Pairing, hellos, the device rule, forgetting and storing phones, over an in-process relay.
#include "tests/remote/RemoteRig.h"

using namespace remotetest;
using quillora::test::pumpUntil;
using Kind = remote::RemoteControl::Link::Kind;

namespace {

// Adds nothing to the rig and gives these tests their suite name. gtest builds a new fixture
// object for each test, so a phone paired in one test is unknown to the next.
class Pairing : public RemoteRig {};

TEST_F(Pairing, APendingCodePairsOnceAndTheSameCodeThenGreetsAsThePairedPhone)
{
    start();
    remote->startPairing();
    ASSERT_TRUE(remote->pairingURL());
    // Copied out before the hello, because a successful pairing clears the pending key. The same
    // text lives on as the phone's key: connected() reports it and the second connection greets
    // with it.
    const std::string code = *remote->pendingKey();
    EXPECT_EQ(remote->pairingURL()->fragment().toStdString(), "r=" + remote->room() + "&k=" + code);

    auto& first = phone();
    greet(first, code, "Kitchen phone");
    ASSERT_NE(first.last("state"), nullptr);
    ASSERT_EQ(remote->phones().size(), 1u);
    EXPECT_EQ(remote->phones()[0].name, "Kitchen phone");
    EXPECT_EQ(remote->phones()[0].added, clock.t);
    EXPECT_FALSE(remote->pendingKey());
    EXPECT_EQ(remote->online(), 1);
    EXPECT_EQ(remote->connected(), std::set<std::string>{code});

    // A second connection with the same key adds no entry: phones() stays at 1 while online() goes
    // to 2, since online() counts connections and not stored phones.
    auto& second = phone();
    greet(second, code);
    EXPECT_NE(second.last("state"), nullptr);
    EXPECT_EQ(remote->phones().size(), 1u);
    EXPECT_EQ(remote->online(), 2);
}

struct HelloRow {
    const char* name;
    double wait;   // seconds between the pairing and the hello
    bool useCode;  // greet with the pending code (else a wrong one)
    bool accepted;
};

class HelloAcceptance : public RemoteRig, public ::testing::WithParamInterface<HelloRow> {};

TEST_P(HelloAcceptance, AcceptsOnlyALiveCode)
{
    start();
    remote->startPairing();
    const std::string code = *remote->pendingKey();
    // Moves wall by hand between the offer and the hello, so the row sets the code's age when it
    // is checked. The limit itself is already too late: 599 seconds is accepted, 600 is denied.
    clock.wall += GetParam().wait;
    auto& p = phone();
    greet(p, GetParam().useCode ? code : remote::RemoteControl::newToken());
    EXPECT_EQ(p.last("state") != nullptr, GetParam().accepted);
    EXPECT_EQ(p.last("denied") != nullptr, !GetParam().accepted);
    EXPECT_EQ(remote->phones().size(), GetParam().accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Codes, HelloAcceptance,
                         ::testing::Values(HelloRow{"fresh", 0, true, true},
                                           HelloRow{"justBeforeExpiry", 599, true, true},
                                           HelloRow{"expiredAt600s", 600, true, false},
                                           HelloRow{"wrongCode", 0, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pairing, ATestKeyIsAcceptedWithoutStoringAPhone)
{
    const std::string key(32, 't');
    start(key);
    auto& p = phone();
    greet(p, key);
    EXPECT_NE(p.last("state"), nullptr);
    EXPECT_TRUE(remote->phones().empty());
    EXPECT_EQ(remote->online(), 1);
}

TEST_F(Pairing, ATestKeyOfAnyOtherLengthIsIgnored)
{
    start(std::string(31, 't'));
    auto& p = phone();
    // Greets with the very string given as the test key, so the denial cannot come from a
    // mismatch: 31 characters is one short of the 32 accepted above.
    greet(p, std::string(31, 't'));
    EXPECT_NE(p.last("denied"), nullptr);
}

TEST_F(Pairing, ARefusedConnectionIsHeardAtMostOnceASecond)
{
    start();
    auto& p = phone();
    greet(p, "nope");
    ASSERT_EQ(p.count("denied"), 1);
    // Sent with hello() and not greet(), because greet() waits for a new message and would report
    // a failure where silence is expected.
    p.hello("nope again");
    // Its second hello within the second gets no answer; a fresh phone's does, so it was handled.
    auto& other = phone();
    greet(other, "other");
    EXPECT_EQ(p.count("denied"), 1);
    // One full second is enough for the connection to be heard again. Without this step the
    // greet() below would wait for an answer that does not come.
    clock.advance(1);
    greet(p, "third");
    EXPECT_EQ(p.count("denied"), 2);
}

struct NameRow {
    const char* name;
    std::string given;
    std::string stored;
};

std::string repeat(const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Needs no RemoteRig, since cleanName() is called without a remote object.
class PhoneNames : public ::testing::TestWithParam<NameRow> {};

TEST_P(PhoneNames, AreCleanedAndCut)
{
    EXPECT_EQ(remote::RemoteControl::cleanName(GetParam().given), GetParam().stored);
}

// Control characters are dropped singly, not as whole escape sequences: of \x1b[31m the \x1b goes
// and [31m stays. The fallback to "Phone" is judged after that removal. The cut counts characters,
// not bytes: 43 times é is 86 bytes in UTF-8 and comes back as 40 characters in 80 bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, PhoneNames,
    ::testing::Values(NameRow{"fiftyCharacters", std::string(50, 'a'), std::string(40, 'a')},
                      NameRow{"controlCharactersRemoved", "Ann\x1b[31m\n's\tphone", "Ann[31m'sphone"},
                      NameRow{"emptyIsPhone", "", "Phone"}, NameRow{"onlyControlsIsPhone", "\x01\x02", "Phone"},
                      NameRow{"wideCharactersCountOnce", repeat("é", 43), repeat("é", 40)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pairing, AFiftyCharacterNameIsStoredAsItsFirstForty)
{
    start();
    paired(std::string(50, 'n'));
    ASSERT_EQ(remote->phones().size(), 1u);
    EXPECT_EQ(remote->phones()[0].name, std::string(40, 'n'));
}

TEST_F(Pairing, RepairingFromTheSameDeviceReplacesTheOldEntryAndItsConnection)
{
    start();
    const std::string device(32, 'd');
    // The reference outlives the growth of phones by the second pairing, because the vector holds
    // unique_ptrs: the pointers may move, the FakePhone objects do not.
    auto& old = paired("Old", device);
    const std::string oldKey = remote->phones()[0].key;
    ASSERT_EQ(remote->online(), 1);

    paired("New", device);
    ASSERT_EQ(remote->phones().size(), 1u);
    EXPECT_EQ(remote->phones()[0].name, "New");
    // The test never closed the old phone's socket, yet the count is 1 and not 2: replacing an
    // entry also takes its connection out of online() and connected().
    EXPECT_EQ(remote->online(), 1);
    EXPECT_FALSE(remote->connected().count(oldKey));
    // The old connection lost its place: its commands do nothing.
    old.send({{"t", "filter"}, {"id", "banana"}});
    auto& fresh = phones.back();
    marker(*fresh);
    EXPECT_NE(host.effect_, facetta::Effect::banana);
}

TEST_F(Pairing, AnOldEntryWithoutDeviceGoesOnlyWhenNotConnected)
{
    start();
    auto& connectedOld = paired("Connected, no device");
    paired("Gone, no device");
    phones.back()->close();
    // The close reaches the remote through the event loop. Pairing before the count has dropped
    // would find this entry still connected, and it would be kept like the first one.
    ASSERT_TRUE(pumpUntil([&] { return remote->online() == 1; }));
    paired("With device", std::string(32, 'e'));
    std::vector<std::string> names;
    for (const auto& p : remote->phones())
        names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Connected, no device", "With device"}));
    (void)connectedOld;
}

TEST_F(Pairing, APairedPhoneGreetingAgainCannotUnpairOthers)
{
    start();
    const std::string device(32, 'd');
    paired("First", device);
    const std::string firstKey = remote->phones()[0].key;
    paired("Second");
    // Leaves "Second" without a device and not connected, the state in which a new pairing removes
    // an entry. The hello below carries an already paired key instead of a new code, so the entry
    // has to survive.
    phones.back()->close();
    ASSERT_TRUE(pumpUntil([&] { return remote->online() == 1; }));
    // The first phone comes back with its own key and a device: nothing else is removed.
    auto& again = phone();
    greet(again, firstKey, "First", device);
    EXPECT_EQ(remote->phones().size(), 2u);
}

TEST_F(Pairing, ALaterHelloRecordsTheDeviceSoRepairingFromItReplacesTheEntry)
{
    start();
    paired("Old");
    const std::string oldKey = remote->phones()[0].key;
    ASSERT_FALSE(remote->phones()[0].device);
    phones.back()->close();
    ASSERT_TRUE(pumpUntil([&] { return remote->online() == 0; }));

    // The phone comes back with its key and now reports its device: it is recorded and stored.
    const std::string device(32, 'd');
    auto& back = phone();
    // The stored key finds the phone's entry, so the device is added to it and no second entry
    // appears. The next pairing is matched against that device.
    greet(back, oldKey, "Old", device);
    ASSERT_EQ(remote->phones().size(), 1u);
    EXPECT_EQ(remote->phones()[0].device, device);

    // Pairing again from that device replaces the old entry, although its connection is still open.
    paired("New", device);
    ASSERT_EQ(remote->phones().size(), 1u);
    EXPECT_EQ(remote->phones()[0].name, "New");
    EXPECT_FALSE(remote->connected().count(oldKey));
}

TEST_F(Pairing, ForgettingAConnectedPhoneTurnsAwayItsConnections)
{
    start();
    auto& p = paired("Doomed");
    ASSERT_EQ(remote->online(), 1);
    const auto phoneCopy = remote->phones()[0];
    remote->forget(phoneCopy);
    EXPECT_TRUE(remote->phones().empty());
    // Checked without pumping events, so the count has to fall inside forget() itself. The denied
    // message travels through the relay and must be waited for.
    EXPECT_EQ(remote->online(), 0);
    EXPECT_TRUE(pumpUntil([&] { return p.last("denied") != nullptr; }));
}

TEST_F(Pairing, ClosingThePanelWithdrawsTheCodeOnlyWithoutPhones)
{
    start();
    remote->startPairing();
    // With no phone stored, the code and its URL are gone at once. paired() below starts a pairing
    // of its own, and with that phone stored the next endPairing() leaves the code in place.
    remote->endPairing();
    EXPECT_FALSE(remote->pendingKey());
    EXPECT_FALSE(remote->pairingURL());

    paired("One");
    remote->startPairing();
    const std::string code = *remote->pendingKey();
    remote->endPairing();
    ASSERT_TRUE(remote->pendingKey());
    // Once the panel is closed the code lives a minute, not the rest of its ten.
    clock.wall += 61;
    // The 61 seconds are far below the 600 at which an untouched code expires, so this denial
    // comes from the life shortened by endPairing().
    auto& late = phone();
    greet(late, code);
    EXPECT_NE(late.last("denied"), nullptr);
}

TEST_F(Pairing, PhonesAreStoredInTheKeyringInTheirOrderAndReadBack)
{
    start();
    paired("One", std::string(32, 'a'));
    clock.advance(5);
    paired("Two", std::string(32, 'b'));
    const auto text = keyring.items.at("phones");
    // ordered_json keeps the keys in the order of the text. Plain nlohmann::json sorts them by
    // name, which would hide the order that was written.
    auto stored = nlohmann::ordered_json::parse(text);
    ASSERT_EQ(stored.size(), 2u);
    std::vector<std::string> keys;
    for (auto it = stored[0].begin(); it != stored[0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"key", "name", "added", "device", "lastSeen"}));
    EXPECT_FALSE(defaults->contains("remotePhones"));
    EXPECT_FALSE(defaults->contains("remoteSecret"));

    const auto before = remote->phones();
    // The old remote is gone before the new one is built, so the list can come back only from what
    // was stored.
    remote.reset();
    remote = std::make_unique<remote::RemoteControl>(&host, options());
    EXPECT_EQ(remote->phones(), before);
}

TEST_F(Pairing, AFailedKeyringWriteKeepsTheStoredList)
{
    start();
    paired("Kept");
    const auto stored = keyring.items.at("phones");
    // Turned on after the first pairing was written, so there is an earlier text to lose.
    keyring.failWrites = true;
    paired("Not stored");
    EXPECT_EQ(keyring.items.at("phones"), stored);
}

TEST_F(Pairing, LegacyValuesMoveIntoTheKeyringAndLeaveTheSettings)
{
    const std::string secret(32, '5');
    const std::string list = R"([{"key":"k1","name":"Legacy","added":12.5}])";
    defaults->set("remoteSecret", secret);
    // Both values must be set before the remote is built, because the move happens in its
    // constructor: the checks follow without pumping events. The list arrives in the keyring
    // character for character, still without a device or lastSeen field.
    defaults->set("remotePhones", platform::Defaults::Bytes(list.begin(), list.end()));
    remote = std::make_unique<remote::RemoteControl>(&host, options());
    EXPECT_EQ(keyring.items.at("secret"), secret);
    EXPECT_EQ(keyring.items.at("phones"), list);
    EXPECT_FALSE(defaults->contains("remoteSecret"));
    EXPECT_FALSE(defaults->contains("remotePhones"));
    ASSERT_EQ(remote->phones().size(), 1u);
    EXPECT_EQ(remote->phones()[0].name, "Legacy");
    // Phones were stored, so the remote counts as used.
    EXPECT_EQ(defaults->boolValue("remoteUsed"), true);
}

TEST_F(Pairing, AListThatDoesNotDecodeIsEmpty)
{
    // The name is a number where text is expected. That one field empties the list, and the
    // constructor does not throw.
    keyring.items["phones"] = R"([{"key":"k1","name":5,"added":1}])";
    remote = std::make_unique<remote::RemoteControl>(&host, options());
    EXPECT_TRUE(remote->phones().empty());
}

TEST_F(Pairing, WithoutAKeyringNothingReachesTheSettingsFile)
{
    keyring.running = false;
    start();
    EXPECT_TRUE(remote->keyringMissing());
    paired("Memory only");
    EXPECT_EQ(remote->phones().size(), 1u);
    EXPECT_FALSE(defaults->contains("remoteSecret"));
    EXPECT_FALSE(defaults->contains("remotePhones"));
    EXPECT_TRUE(keyring.items.empty());
}

TEST_F(Pairing, AnUnusedRemoteOpensNoConnection)
{
    // Built without setting remoteUsed, which start() does to make a remote connect at once. The
    // room is made and stored even so.
    remote = std::make_unique<remote::RemoteControl>(&host, options());
    quillora::test::pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(remote->link().kind, Kind::off);
    EXPECT_EQ(server->hostCount(), 0);
    const auto room = defaults->string("remoteRoom");
    ASSERT_TRUE(room);
    EXPECT_EQ(room->size(), 32u);
}

}  // namespace

// The fake phone's command line: each option takes its own value, whatever the order.
TEST(FakePhoneArguments, EachOptionTakesTheWordAfterIt)
{
    using Args = fakephone::FakePhone::Arguments;
    struct Case {
        const char* name;
        QStringList words;
        Args want;
    };
    const Args plain;
    // Words that belong to no option go to rest in their order. A last "--ca" has no word after
    // it, so it stays in rest and caFile remains empty. Expected values for options left out come
    // from plain, so they follow the defaults.
    const std::vector<Case> cases = {
        {"none", {}, plain},
        {"all three", {"--relay", "wss://r/relay", "--name", "Pixel", "--ca", "ca.pem", "URL", "{}"},
         {"wss://r/relay", "Pixel", "ca.pem", {"URL", "{}"}}},
        {"name only", {"URL", "--name", "Pixel"}, {plain.relay, "Pixel", "", {"URL"}}},
        {"relay only", {"--relay", "ws://h/relay", "URL"}, {"ws://h/relay", plain.name, "", {"URL"}}},
        {"an option without its value", {"URL", "--ca"}, {plain.relay, plain.name, "", {"URL", "--ca"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Args got = fakephone::FakePhone::readArguments(c.words);
        EXPECT_EQ(got.relay, c.want.relay);
        EXPECT_EQ(got.name, c.want.name);
        EXPECT_EQ(got.caFile, c.want.caFile);
        EXPECT_EQ(got.rest, c.want.rest);
    }
}
