// The Boost.Beast and Asio names the transport's sessions use.
#pragma once

// Asio 1.74 uses std::exchange without including <utility> in C++20.
#include <utility>
// Then Beast and Asio.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <string_view>

namespace server::transport {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

inline std::string_view SV(beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace server::transport
