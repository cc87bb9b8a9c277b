// The one translation unit that compiles Boost.JSON; every other module reaches JSON
// through agent_protocol.
#include <boost/json/src.hpp>
