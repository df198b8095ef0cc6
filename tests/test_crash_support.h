// Kills a child process at a random moment of its work: the crash tests of
// the save file and of a walking game share it.
//
//   KillWhileWorking( work, wait_for, &seconds, part, &last, trial )
//       forks; the child runs work( fd ), which writes one Report per
//       finished step to fd and never returns; the parent reads wait_for
//       reports, waits part of a step's time (its running estimate in
//       *seconds), kills the child with SIGKILL, reaps it and keeps in *last
//       the last report it ever sent. Use under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

template <typename Report>
void KillWhileWorking( const std::function<void( int )> &work, int wait_for, double *seconds, double part,
                       Report *last, int trial ) {
    int fds[ 2 ];
    ASSERT_EQ( 0, pipe( fds ) );
    fflush( NULL );
    const pid_t child = fork();
    ASSERT_GE( child, 0 );
    if ( child == 0 ) {
        close( fds[ 0 ] );
        work( fds[ 1 ] );
        _exit( 0 );
    }
    close( fds[ 1 ] );
    Report r{};
    auto previous = std::chrono::steady_clock::now();
    for ( int k = 0; k < wait_for; k++ ) {
        if ( read( fds[ 0 ], &r, sizeof( r ) ) != (ssize_t)sizeof( r ) ) {
            break;
        }
        *last = r;
        const auto now = std::chrono::steady_clock::now();
        if ( k > 0 ) {
            *seconds = 0.5 * *seconds + 0.5 * std::chrono::duration<double>( now - previous ).count();
        }
        previous = now;
    }
    usleep( (useconds_t)( 1e6 * *seconds * part ) );
    kill( child, SIGKILL );
    int status = 0;
    ASSERT_EQ( child, waitpid( child, &status, 0 ) );
    ASSERT_TRUE( WIFSIGNALED( status ) ) << "trial " << trial << ": the child ended on its own with "
                                         << ( WIFEXITED( status ) ? WEXITSTATUS( status ) : -1 );
    while ( read( fds[ 0 ], &r, sizeof( r ) ) == (ssize_t)sizeof( r ) ) {
        *last = r;
    }
    close( fds[ 0 ] );
}
