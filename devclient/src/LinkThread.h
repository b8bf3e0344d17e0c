#pragma once

namespace devclient {

// Whether the calling thread is the registry's link thread (the one that reads every link).
bool OnLinkThread();
// Called by the link thread when it starts.
void MarkLinkThread();

}  // namespace devclient
