/*
 * Opens TLS on a non-blocking socket that the caller has connected. The handshake builds a context
 * for this one connection, puts the socket under it through a small BIO, sets the name to verify,
 * then repeats SSL_connect until it succeeds or fails. The BIO callbacks mark a would-block as a
 * retry, OpenSSL reports that as a wanted read or write, and the wait function turns it into a
 * poll bounded by the caller's context.
 */
#include "engine/tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "engine/sockets.h"

namespace engine {

namespace {

// A socket BIO of our own, so that writes can pass MSG_NOSIGNAL; its data is the socket.
int bioFd(BIO* b) {
  return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
}

int bioWrite(BIO* b, const char* data, int len) {
  // Retry flags outlive a call, so an old one would make a real error look like a wait.
  BIO_clear_retry_flags(b);
  ssize_t r = ::send(bioFd(b), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(r);
}

int bioRead(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t r = ::recv(bioFd(b), data, static_cast<std::size_t>(len), 0);
  // Remembered for BIO_CTRL_EOF, through which OpenSSL tells a closed peer from a failed read.
  if (r == 0) BIO_set_flags(b, BIO_FLAGS_IN_EOF);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(r);
}

long bioCtrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      // Nothing is buffered here, but OpenSSL flushes during the handshake and takes 0 for a
      // failure.
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

const BIO_METHOD* socketMethod() {
  // Built once, on first use, and shared by all connections for the life of the process; a failed
  // build stays null, which the handshake checks.
  static BIO_METHOD* m = [] {
    BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ostrel socket");
    if (bm != nullptr) {
      BIO_meth_set_write(bm, bioWrite);
      BIO_meth_set_read(bm, bioRead);
      BIO_meth_set_ctrl(bm, bioCtrl);
    }
    return bm;
  }();
  return m;
}

// The text of the thread's OpenSSL error queue (which it clears), or `fallback`.
std::string sslErrorText(const std::string& fallback) {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? fallback : text;
}

bool isIPLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Status sslWait(int fd, int err, const Context* ctx, const char* op) {
  switch (err) {
    case SSL_ERROR_WANT_READ:
      return waitFd(fd, POLLIN, ctx);
    case SSL_ERROR_WANT_WRITE:
      return waitFd(fd, POLLOUT, ctx);
    case SSL_ERROR_SYSCALL: {
      // Copied first, because the calls after it may change errno.
      int e = errno;
      ERR_clear_error();
      return fail(std::string("tls: ") + op + ": " + (e != 0 ? osText(e) : "connection closed"));
    }
    default:
      return fail(std::string("tls: ") + op + ": " + sslErrorText("error " + std::to_string(err)));
  }
}

Result<SSL*> tlsHandshake(int fd, const std::string& host, const Context& ctx) {
  // SSL_get_error also looks at this queue, so an entry left by earlier work on the thread would
  // spoil its answer.
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> sctx(SSL_CTX_new(TLS_client_method()),
                                                         &SSL_CTX_free);
  if (!sctx || socketMethod() == nullptr) return fail("tls: " + sslErrorText("setup failed"));
  SSL_CTX_set_min_proto_version(sctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(sctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A write may stop after part of the data, and its retry may pass the same bytes at another
  // address.
  SSL_CTX_set_mode(sctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(sctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(sctx.get()) != 1) {
    return fail("tls: " + sslErrorText("cannot load the system's certificates"));
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(sctx.get()), &SSL_free);
  BIO* bio = BIO_new(socketMethod());
  if (!ssl || bio == nullptr) {
    if (bio != nullptr) BIO_free(bio);
    return fail("tls: " + sslErrorText("setup failed"));
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  BIO_set_init(bio, 1);
  // The SSL owns the BIO from here on, one reference covering both directions. The BIO has no
  // destroy callback, so freeing the SSL leaves fd open.
  SSL_set_bio(ssl.get(), bio, bio);

  bool ip = isIPLiteral(host);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
              : SSL_set1_host(ssl.get(), host.c_str());
  // Server name indication carries DNS names only, so an IP literal is just matched against the
  // certificate's addresses.
  if (ok == 1 && !ip) {
    ok = static_cast<int>(SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME,
                                   TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str())));
  }
  if (ok != 1) return fail("tls: " + sslErrorText("bad server name " + host));

  for (;;) {
    int r = SSL_connect(ssl.get());
    if (r == 1) break;
    int err = SSL_get_error(ssl.get(), r);
    long verify = SSL_get_verify_result(ssl.get());
    if (err == SSL_ERROR_SSL && verify != X509_V_OK) {
      ERR_clear_error();
      return fail(std::string("tls: failed to verify certificate: ") +
                  X509_verify_cert_error_string(verify));
    }
    if (auto w = sslWait(fd, err, &ctx, "handshake"); !w) return std::unexpected(w.error());
  }
  // The SSL holds its own reference to the context, so freeing sctx here does not end it.
  return ssl.release();
}

}  // namespace engine
