#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qm::test {

// A plain HTTP server on one loopback address, answering from handlers the test installs. It counts
// what arrives, and can hold answers until the test lets them go.
class PageServer {
public:
    explicit PageServer(std::string address = "127.0.0.1", int port = 0) : m_address(std::move(address))
    {
        m_server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++m_requests;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        m_port = port ? (m_server.bind_to_port(m_address, port) ? port : -1) : m_server.bind_to_any_port(m_address);
        if (m_port > 0) {
            m_thread = std::thread([this] {
                m_server.listen_after_bind();
                m_ended = true;
            });
            // stop() only ends a loop that already runs: wait for it, so the destructor cannot hang.
            while (!m_server.is_running() && !m_ended)
                std::this_thread::yield();
        }
    }
    ~PageServer()
    {
        release();
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool listening() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "http://" + m_address + ":" + std::to_string(m_port) + path; }
    int requests() const { return m_requests; }
    httplib::Server& server() { return m_server; }

    void page(const std::string& path, std::string body, std::string type)
    {
        m_server.Get(path, [body = std::move(body), type = std::move(type)](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, type);
        });
    }
    void redirect(const std::string& path, int status, std::optional<std::string> location)
    {
        m_server.Get(path, [status, location](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            if (location)
                res.set_header("Location", *location);
            res.set_content("moved", "text/plain");
        });
    }
    // Answers `path` only once the test calls release().
    void held(const std::string& path)
    {
        m_server.Get(path, [this](const httplib::Request&, httplib::Response& res) {
            {
                std::unique_lock lock(m_mutex);
                ++m_holding;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
            }
            res.set_content("late", "text/plain");
        });
    }
    bool isHolding()
    {
        std::lock_guard lock(m_mutex);
        return m_holding > 0;
    }
    // Blocks the calling thread: call it from another thread than the fetch's event loop.
    void waitUntilHolding()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_holding > 0; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::string m_address;
    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
    std::atomic<int> m_requests = 0;
    std::atomic<bool> m_ended = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_holding = 0;
    bool m_released = false;
};

} // namespace qm::test
