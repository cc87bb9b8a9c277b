#pragma once

#include "net/asio.hpp"
#include "util/result.hpp"

#include <boost/asio/ssl.hpp>

namespace ra::net {

// Makes the context trust the certificate authorities this system trusts.
Status add_system_roots(asio::ssl::context& ctx);

}  // namespace ra::net
