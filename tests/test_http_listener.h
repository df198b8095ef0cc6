// OneShotListener: a tiny HTTP server of the test's own on 127.0.0.1, for the
// programs that post to a web service without leaving the machine. It answers
// exactly one request on a port the system picks, with a fixed status and
// body, and keeps the request it got. ClosedLocalPort gives a port of
// 127.0.0.1 that nobody listens on.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// Every wait of the listener ends after this long, so a broken client can
// fail the test but never hang it.
inline const int LISTENER_WAIT_MILLISECONDS = 15000;

// Answers exactly one HTTP request on a port of 127.0.0.1 chosen by the
// system, with a fixed status and body, and keeps the request it got.
class OneShotListener {
  public:
    OneShotListener( int status, std::string body ) : status_( status ), body_( std::move( body ) ) {
        socket_ = socket( AF_INET, SOCK_STREAM, 0 );
        EXPECT_GE( socket_, 0 );
        int yes = 1;
        setsockopt( socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof( yes ) );
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl( INADDR_LOOPBACK );
        address.sin_port = 0;
        EXPECT_EQ( bind( socket_, (sockaddr *)&address, sizeof( address ) ), 0 );
        EXPECT_EQ( listen( socket_, 1 ), 0 );
        socklen_t length = sizeof( address );
        getsockname( socket_, (sockaddr *)&address, &length );
        port_ = ntohs( address.sin_port );
        thread_ = std::thread( [this] { Serve(); } );
    }
    ~OneShotListener() {
        if ( thread_.joinable() ) thread_.join();
        if ( socket_ >= 0 ) close( socket_ );
    }
    std::string Url( const char *path = "/feedback" ) const {
        return "http://127.0.0.1:" + std::to_string( port_ ) + path;
    }
    // The request as received; waits for the listener to be done.
    const std::string &Request() {
        if ( thread_.joinable() ) thread_.join();
        return request_;
    }
    std::string RequestBody() {
        const std::string &request = Request();
        size_t end = request.find( "\r\n\r\n" );
        return end == std::string::npos ? std::string() : request.substr( end + 4 );
    }

  private:
    static bool WaitReadable( int fd ) {
        pollfd entry{ fd, POLLIN, 0 };
        return poll( &entry, 1, LISTENER_WAIT_MILLISECONDS ) == 1;
    }
    void Serve() {
        if ( !WaitReadable( socket_ ) ) return;
        int client = accept( socket_, nullptr, nullptr );
        if ( client < 0 ) return;
        // Headers, then as many body bytes as Content-Length says.
        size_t wanted = std::string::npos;
        char buffer[ 4096 ];
        while ( request_.size() < wanted && WaitReadable( client ) ) {
            ssize_t got = recv( client, buffer, sizeof( buffer ), 0 );
            if ( got <= 0 ) break;
            request_.append( buffer, (size_t)got );
            size_t end = request_.find( "\r\n\r\n" );
            if ( end != std::string::npos && wanted == std::string::npos ) {
                size_t at = request_.find( "Content-Length: " );
                size_t length = at != std::string::npos && at < end ? strtoul( request_.c_str() + at + 16, nullptr, 10 ) : 0;
                wanted = end + 4 + length;
            }
        }
        std::string response = "HTTP/1.1 " + std::to_string( status_ ) + " Whatever\r\nContent-Type: application/json\r\n" +
                               "Content-Length: " + std::to_string( body_.size() ) + "\r\nConnection: close\r\n\r\n" + body_;
        size_t sent = 0;
        while ( sent < response.size() ) {
            ssize_t put = send( client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL );
            if ( put <= 0 ) break;
            sent += (size_t)put;
        }
        close( client );
    }

    int socket_ = -1;
    int port_ = 0;
    int status_;
    std::string body_;
    std::string request_;
    std::thread thread_;
};

// A port of 127.0.0.1 that nobody listens on: bound by us, then closed.
inline int ClosedLocalPort() {
    int fd = socket( AF_INET, SOCK_STREAM, 0 );
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl( INADDR_LOOPBACK );
    bind( fd, (sockaddr *)&address, sizeof( address ) );
    socklen_t length = sizeof( address );
    getsockname( fd, (sockaddr *)&address, &length );
    close( fd );
    return ntohs( address.sin_port );
}
