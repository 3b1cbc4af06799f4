// The unit of a precompiled-header host target (see orvo_pch_hosts() in
// cmake/OrvoTargets.cmake). It only has to exist: the host's job is to
// compile the shared precompiled header that the project's targets reuse.
