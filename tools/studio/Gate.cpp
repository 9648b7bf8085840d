#include "tools/studio/Gate.h"

#include <sys/random.h>

#include <cerrno>
#include <exception>

#include "tools/common/Text.h"
#include "tools/studio/JsonBody.h"

namespace qorfx::studio {

using httplib::Request;
using httplib::Response;

namespace {

// Compares every byte whatever the first difference: the time says nothing about the token.
bool SameToken(const std::string& given, const std::string& token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

std::string CookieValue(const std::string& header, const std::string& name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(pos, end - pos);
        const size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? "" : pair.substr(first);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

// The host part of a Host header: "[::1]:8620" -> "::1", "localhost:8620" -> "localhost".
std::string HostName(const std::string& host) {
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? std::string() : host.substr(1, close - 1);
    }
    const size_t colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace

std::string NewToken() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) hex += digits[b >> 4], hex += digits[b & 15];
    return hex;
}

void InstallGate(httplib::Server& svr, const std::string& listen, const std::string& token,
                 std::function<void()> passed) {
    // Nothing of this server is for other sites, nor cached: a page on another
    // local port could otherwise show the live frame, and the cookie does not
    // tell ports apart. The addresses carry no secret to leak, but say nothing either.
    svr.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                             {"Cross-Origin-Resource-Policy", "same-origin"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Cache-Control", "no-store"},
                             {"Content-Security-Policy",
                              "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
                              "connect-src 'self'; frame-ancestors 'none'"}});
    svr.set_error_handler([](const Request&, Response& res) {
        if (!res.body.empty()) return;
        Error(res, res.status,
              res.status == 413   ? "the body is larger than --max-body allows"
              : res.status == 404 ? "no such route"
                                  : "the request was refused");
    });
    svr.set_exception_handler([](const Request&, Response& res, std::exception_ptr error) {
        std::string what = "internal error";
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what += std::string(": ") + e.what();
        } catch (...) {
        }
        Error(res, 500, what);
    });

    svr.set_pre_routing_handler([listen, token, passed = std::move(passed)](const Request& req, Response& res) {
        // A page on another site that resolves its own name to 127.0.0.1 sends its own Host.
        const std::string host = req.get_header_value("Host");
        const std::string name = HostName(host);
        if (!(name == "localhost" || name == "127.0.0.1" || name == "::1" || name == listen)) {
            Error(res, 403, "this server answers only to localhost");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string bearer = req.get_header_value("Authorization");
        const bool authorised = SameToken(CookieValue(req.get_header_value("Cookie"), kTokenCookie), token) ||
                                (bearer.rfind("Bearer ", 0) == 0 && SameToken(bearer.substr(7), token)) ||
                                (req.has_param("token") && SameToken(req.get_param_value("token"), token));
        if (!authorised) {
            res.set_header("WWW-Authenticate", "Bearer");
            Error(res, 401, "open the address qorfx-studio printed, with its token");
            return httplib::Server::HandlerResponse::Handled;
        }
        passed();
        if (req.method != "GET" && req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
            Error(res, 403, "requests from another origin are refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The body limit holds only for a body of a declared length: a chunked body
        // is not counted and a compressed one is counted before it is inflated.
        // The page sends neither. Refused before the body is read.
        if (req.has_header("Transfer-Encoding") || req.has_header("Content-Encoding")) {
            Error(res, 411, "send the body with a Content-Length and no encoding");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Every body but an upload's and a camera frame's is JSON. A form's type would
        // also have the library read the body as form fields, with limits of its own.
        const std::string type = tools::Lower(req.get_header_value("Content-Type"));
        const std::string length = req.get_header_value("Content-Length");
        const bool cameraFrame = req.path == "/api/camera" && type == "image/jpeg";
        if (req.method != "GET" && req.path != "/api/upload" && !cameraFrame && !length.empty() && length != "0" &&
            type.substr(0, type.find(';')) != "application/json") {
            Error(res, 415, "send JSON, with Content-Type: application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

}  // namespace qorfx::studio
