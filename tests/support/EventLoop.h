#pragma once

// Runs the event loop until what is already queued has been delivered: the request-done events
// the engine has posted, the events its sockets have queued, and what those post in turn, up to
// `rounds` levels deep. Each round posts a mark behind everything queued so far and runs the
// loop until the mark comes through; a socket whose peer has already written or closed is
// polled on the way, so what the kernel holds for it is read in the same round. A test calls
// it once the moment has passed after which a wrong event would be queued (the request has
// ended, the server has seen the close), and then checks that nothing more came. False when
// a mark did not come within `ms` (the loop is stuck).
bool deliverPosted(int rounds = 3, int ms = 10000);
