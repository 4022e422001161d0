#pragma once

// What this computer has learned of the print shop's servers' paths (TServerPolicy), kept in the
// user's settings store between runs, so that a fallback one send had to make (one command at a
// time, PASV, no FEAT) is where the next send starts. The values of older copies of the program
// (JednoPolecenieNaRaz, TylkoPASV, BezFEAT: a server per line) are read, and written for what is
// refused, so that they keep reading it; the times and the proofs go in WiedzaOSerwerach.
// Data connections over IPv6 are learned per run only: a path that lost one today says little of
// tomorrow's network.

#include "ftp/ServerPolicy.h"

class TServerPolicyStore
{
public:
    static TServerPolicy Load(const QString &host, const QString &port);
    // Keeps what `policy` knows of the traits that are kept between runs.
    static void Save(const TServerPolicy &policy);
    static bool Kept(TServerPolicy::Trait trait) { return trait != TServerPolicy::DataOverIPv6; }
};
