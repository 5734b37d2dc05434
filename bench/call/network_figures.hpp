// bench_call across a network of hosts (tests/support/network/): Ann and Bob
// each behind a router of its own, the service, STUN and a TURN relay on the
// outside host. Run inside tests/support/network/in-network.sh.
//
//   --nat-table  for each pair of routers (endpoint-independent, symmetric,
//                UDP blocked), N calls with the relay configured: how many
//                connect, whether the media went direct or through the relay
//                (the packets that reached the relay's ports while audio
//                flowed), and Answer -> "Connected" on each side; and where
//                ICE's time goes behind routers against one network without
//                them (Answer -> Ann applies the answer -> ICE connected).
//   --network PROFILE  the same with both links impaired as PROFILE says
//                (clean, broadband, wifi, bad-mobile, jitter-reordering,
//                jitter-in-order; each confirmed by ping first), both routers
//                endpoint-independent: the first row alone.
#pragma once

#include <string>

namespace bench_call {

// `profile`: the links' (see tests/support/network/network.hpp); with
// `every_row` false, the endpoint-independent pair alone. Throws for an
// unknown profile.
void print_nat_table(int calls, const std::string& profile, bool every_row);

}  // namespace bench_call
