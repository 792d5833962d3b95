/*
 * Serves fixed replies to a client over real sockets, with TLS or without. The constructor makes
 * the certificate, loads it into the TLS context, opens the listener and starts a thread that
 * accepts connections; each connection is then served on a thread of its own, which reads the
 * request head, records it and sends the answer found for its path. A test takes the address from
 * Url and, for TLS, the CA file from WriteCaFile before it connects. The destructor raises a stop
 * flag and joins the threads.
 */
#pragma once
// An HTTPS server on 127.0.0.1 for tests, on OpenSSL: a fresh self-signed certificate for
// "127.0.0.1" (written as a PEM file that clients trust as their CA file) and a table of canned
// answers by path. Each connection gets one answer; the server stops by itself when destroyed.

#include "LoopbackSocket.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A self-signed certificate and its key, made for the host 127.0.0.1.
class TestCertificate {
 public:
  TestCertificate() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    if (key_ == nullptr || cert_ == nullptr) throw std::runtime_error("cannot make a test key");
    // Versions count from 0, so 2 means X.509 v3, which may carry the extensions added below.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Valid from an hour ago to a day ahead, so a clock slightly behind does not make it invalid.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // The name is copied, so the CN has to be set before it becomes the issuer too.
    X509_set_issuer_name(cert_, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
    // A client that connects to an address looks for it among the IP entries of the alternative
    // names; CA:TRUE lets the certificate stand as its own issuer in the CA file.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert_, ext, -1);
      // X509_add_ext stores a copy, so this one is freed here.
      X509_EXTENSION_free(ext);
    }
    // Signed last, because the signature covers the fields and extensions set above.
    if (X509_sign(cert_, key_, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the test certificate");
  }
  ~TestCertificate() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  void WritePem(const std::filesystem::path& file) const {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write the certificate file");
    PEM_write_X509(f, cert_);
    std::fclose(f);
  }
  X509* Cert() const { return cert_; }
  EVP_PKEY* Key() const { return key_; }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
};

class HttpsTestServer {
 public:
  // The whole answer (status line, headers, body) for a path; unknown paths get a 404 page.
  // Without tls the same answers go over plain HTTP.
  explicit HttpsTestServer(std::map<std::string, std::string> answers, bool tls = true) : answers_(std::move(answers)) {
    // Without tls ctx_ stays null, and Url and Serve go by that null to choose plain HTTP.
    if (tls) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, certificate_.Cert()) != 1 ||
          SSL_CTX_use_PrivateKey(ctx_, certificate_.Key()) != 1)
        throw std::runtime_error("cannot set up the test TLS context");
    }
    // The socket already listens on return, so a client may connect as soon as the constructor is
    // done. The thread starts last because it uses the listener and the context.
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Accept(); });
  }
  ~HttpsTestServer() {
    stop_ = true;
    // The accepting thread goes first, since it adds to connections_; after that the list is
    // stable and can be joined. The listener and the context are released once no thread uses
    // them.
    thread_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // An answer whose body never ends and announces no length: the server sends until the client
  // stops reading or the server goes.
  static std::string Endless() { return kEndless; }

  static std::string Ok(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return (ctx_ != nullptr ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
  }
  // The certificate as a PEM file, for the client's CA file.
  void WriteCaFile(const std::filesystem::path& file) const { certificate_.WritePem(file); }
  // The request heads that arrived over a completed handshake.
  std::vector<std::string> Heads() {
    // Serve records a head before it answers, so a client that has its answer finds its request
    // here.
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void Accept() {
    while (!stop_) {
      // The short wait lets the loop look at stop_ about every 20 ms; a blocking accept would hold
      // up the destructor.
      if (!Readable(listener_, 20)) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] {
        Serve(fd);
        ::close(fd);
      });
    }
  }

  void Serve(int fd) {
    // A read or write that waits longer than 3 seconds fails, so a silent client cannot keep the
    // destructor's join waiting without end.
    timeval limit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = ctx_ != nullptr ? SSL_new(ctx_) : nullptr;
    if (ssl != nullptr) SSL_set_fd(ssl, fd);
    auto receive = [&](char* buffer, int size) {
      return ssl != nullptr ? SSL_read(ssl, buffer, size) : static_cast<int>(::recv(fd, buffer, size, 0));
    };
    auto send = [&](const char* bytes, int size) {
      return ssl != nullptr ? SSL_write(ssl, bytes, size) : static_cast<int>(::send(fd, bytes, size, MSG_NOSIGNAL));
    };
    if (ssl == nullptr || SSL_accept(ssl) == 1) {
      std::string head;
      char buffer[1024];
      // Reads up to the blank line that ends the head. If the client stops earlier, what has
      // arrived is recorded and used as it is.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = receive(buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      const std::size_t space = head.find(' ');
      // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so two characters from 4 are taken: "/a".
      const std::string path =
          space == std::string::npos ? "" : head.substr(space + 1, head.find(' ', space + 1) - space - 1);
      const auto it = answers_.find(path);
      const std::string answer = it != answers_.end()
                                     ? it->second
                                     : "HTTP/1.0 404 Not Found\r\nContent-Length: 22\r\n\r\n<html>not found</html>";
      if (answer == kEndless) {
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<remote>";
        const std::string chunk(16384, ' ');
        bool open = send(head.data(), static_cast<int>(head.size())) > 0;
        while (open && !stop_) open = send(chunk.data(), static_cast<int>(chunk.size())) > 0;
      }
      // The endless answer is a marker, not text to send, so it counts as sent and the loop below
      // is skipped.
      std::size_t sent = answer == kEndless ? answer.size() : 0;
      while (sent < answer.size()) {
        const int n = send(answer.data() + sent, static_cast<int>(answer.size() - sent));
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (ssl != nullptr) SSL_shutdown(ssl);
    }
    if (ssl != nullptr) SSL_free(ssl);
    ERR_clear_error();
  }

  static constexpr const char* kEndless = "\x01endless";

  TestCertificate certificate_;
  std::map<std::string, std::string> answers_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
  // Guards heads_, which the connection threads fill while a test may read it.
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

}  // namespace testsupport
