/*
 * Lets a test play the server side of a live stream and look at what the client sent. One
 * background thread does the reading: it accepts a single connection, answers the handshake, cuts
 * the input into messages, stores each under the mutex and then calls the script on that same
 * thread. Tests read copies through received() and commands() while it runs. c1(), c2() and s1()
 * take no lock, so read them once a message has shown up in received(); by then they are no longer
 * written.
 */
#pragma once

#include "outputs/live/Amf0.h"
#include "outputs/live/RtmpChunkStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scripted RTMP server on a loopback port: does the handshake, then hands every whole message to
// the script, which answers through send(). Runs on its own thread with plain sockets.
class FakePeer {
public:
    using Bytes = std::vector<std::uint8_t>;
    struct Got {
        std::uint8_t type;
        Bytes payload;
    };
    // Return false to close the connection.
    using Script = std::function<bool(FakePeer&, const Got&)>;

    // `receiveBuffer` (bytes, 0: the system's) keeps the connection's receive window small, so a
    // peer that stops reading holds up the sender soon.
    explicit FakePeer(Script script, bool answerHandshake = true, int receiveBuffer = 0)
        : script_(std::move(script))
        , answerHandshake_(answerHandshake)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before listen(), because accepted connections inherit the size and the window is
        // agreed while a connection is being set up.
        if (receiveBuffer > 0)
            ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // The port stays 0, so bind() takes a free one and getsockname() tells which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listener_, 1);
        thread_ = std::thread([this] { run(); });
    }
    ~FakePeer()
    {
        // The thread must have ended before the sockets are closed, or it could go on using a
        // closed descriptor.
        stop_ = true;
        thread_.join();
        if (client_ >= 0)
            ::close(client_);
        ::close(listener_);
    }
    int port() const { return port_; }

    void send(int csid, std::uint8_t type, std::uint32_t msid, const Bytes& payload)
    {
        auto b = *outputs::RtmpChunkWriter::message(csid, type, msid, 0, payload.data(), payload.size());
        sendRaw(b);
    }
    void sendRaw(const Bytes& b)
    {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a signal that ends the test; the rest is then
        // dropped.
        std::size_t at = 0;
        while (at < b.size()) {
            ssize_t n = ::send(client_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += std::size_t(n);
        }
    }
    void command(std::initializer_list<Bytes> values, int csid = 3, std::uint32_t msid = 0)
    {
        Bytes p;
        for (const auto& v : values)
            p.insert(p.end(), v.begin(), v.end());
        send(csid, 20, msid, p);
    }
    std::vector<Got> received()
    {
        std::lock_guard g(mutex_);
        return got_;
    }
    // The command names seen, in order.
    std::vector<std::string> commands()
    {
        std::vector<std::string> names;
        for (const auto& m : received())
            if (m.type == 20) {
                auto v = outputs::Amf0::decodeAll(m.payload);
                if (!v.empty())
                    names.push_back(v[0].string);
            }
        return names;
    }
    // From the script: read nothing more, keeping the connection open (a stuck server).
    void stopReading() { stalled_ = true; }

    Bytes c1() const { return c1_; }
    Bytes c2() const { return c2_; }
    Bytes s1() const { return s1_; }

private:
    bool readExactly(Bytes& out, std::size_t n)
    {
        out.clear();
        while (out.size() < n) {
            if (!waitReadable())
                return false;
            std::uint8_t buf[4096];
            // Never asks for more than is missing, so bytes that follow the handshake stay in the
            // socket for the chunk reader.
            ssize_t r = ::recv(client_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0)
                return false;
            out.insert(out.end(), buf, buf + r);
        }
        return true;
    }
    bool waitReadable()
    {
        while (!stop_) {
            // The short timeout lets the thread notice stop_ within about 50 ms even when the
            // client is silent.
            pollfd p{client_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    void run()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                break;
        }
        if (stop_)
            return;
        client_ = ::accept(listener_, nullptr, nullptr);
        Bytes c0c1;
        if (!readExactly(c0c1, 1537))
            return;
        c1_.assign(c0c1.begin() + 1, c0c1.end());
        if (!answerHandshake_) {
            while (waitReadable()) {
                std::uint8_t b[256];
                if (::recv(client_, b, sizeof b, 0) <= 0)
                    return;
            }
            return;
        }
        // 3073 bytes are S0 (1), S1 (1536) and S2 (1536). S1 gets a pattern after its first eight
        // bytes, and S2 is the client's C1 sent back.
        Bytes s(3073, 0);
        s[0] = 3;
        for (std::size_t i = 9; i < 1537; ++i)
            s[i] = std::uint8_t(i * 13);
        std::copy(c1_.begin(), c1_.end(), s.begin() + 1537);
        s1_.assign(s.begin() + 1, s.begin() + 1537);
        sendRaw(s);
        if (!readExactly(c2_, 1536))
            return;
        outputs::RtmpChunkReader reader;
        while (waitReadable()) {
            std::uint8_t buf[65536];
            ssize_t r = ::recv(client_, buf, sizeof buf, 0);
            if (r <= 0)
                return;
            reader.append(buf, std::size_t(r));
            while (auto m = reader.readMessage()) {
                // Type 1 sets the chunk size, big-endian: 00 00 10 00 gives 4096. It must be
                // applied before the next message is read, whose chunks are already cut to it.
                if (m->type == 1 && m->payload.size() >= 4)
                    reader.setChunkSize((std::uint32_t(m->payload[0]) << 24) | (m->payload[1] << 16) |
                                        (m->payload[2] << 8) | m->payload[3]);
                Got got{m->type, m->payload};
                {
                    // The lock ends before the script runs, so the script may call received()
                    // without blocking itself.
                    std::lock_guard g(mutex_);
                    got_.push_back(got);
                }
                if (!script_(*this, got)) {
                    ::shutdown(client_, SHUT_RDWR);
                    return;
                }
            }
            // Checked after the inner loop, so messages that had already arrived still reach the
            // script.
            if (stalled_) {
                while (!stop_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return;
            }
        }
    }

    Script script_;
    bool answerHandshake_;
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stalled_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Got> got_;
    Bytes c1_, c2_, s1_;
};
