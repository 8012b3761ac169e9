#!/usr/bin/perl
# A SOCKS 4, 4a and 5 server for the proxy tests: resolves names itself and relays both ways.
# Usage: socks-server.pl PORT [USER PASSWORD]   (with a user, SOCKS5 clients must log in)
use strict;
use warnings;
use IO::Socket::INET;
use IO::Socket::Socks qw(:constants $SOCKS_ERROR);
use IO::Select;

$SIG{CHLD} = 'IGNORE';
my ($port, $user, $password) = @ARGV;
my @login = defined $user ? (RequireAuth => 1, UserAuth => sub { $_[0] eq $user && $_[1] eq $password }) : ();
my $server = IO::Socket::Socks->new(ProxyAddr => '127.0.0.1', ProxyPort => $port, Listen => 10,
                                    SocksVersion => defined $user ? 5 : [4, 5], SocksResolve => 1, ReuseAddr => 1,
                                    @login)
    or die "socks server: $SOCKS_ERROR\n";
while (1) {
    my $client = $server->accept() or next;
    if (fork() == 0) {
        my ($command, $host, $port) = @{$client->command() or exit 0};
        my $v5 = $client->version() == 5;
        my $target = IO::Socket::INET->new(PeerAddr => $host, PeerPort => $port, Proto => 'tcp');
        unless ($target) {
            $client->command_reply($v5 ? REPLY_HOST_UNREACHABLE : REQUEST_FAILED, $host, $port);
            exit 0;
        }
        $client->command_reply($v5 ? REPLY_SUCCESS : REQUEST_GRANTED, $target->sockhost, $target->sockport);
        my $select = IO::Select->new($client, $target);
        while (my @ready = $select->can_read()) {
            for my $from (@ready) {
                my $to = $from == $client ? $target : $client;
                my $n = sysread($from, my $data, 65536);
                exit 0 unless $n;
                syswrite($to, $data) or exit 0;
            }
        }
        exit 0;
    }
    close $client;
}
