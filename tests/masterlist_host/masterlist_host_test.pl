#!/usr/bin/perl
# Starts the master list host (contrib/masterlist/serve.sh: nginx, fcgiwrap
# and zor.pl) and talks to it as a lobby server does: one bare request line
# "GET URL\n", then every byte until the host closes. Each simulated lobby
# server connects from its own loopback address, the key of its entries.
#
# As root the test re-runs itself in a private network namespace and serves
# on port 80, the only port lobby servers use; otherwise it takes a free
# loopback port. Exits 77 (skipped) when nginx or fcgiwrap is missing.
# Everything it starts is stopped and its folder removed on every exit.
use strict;
use warnings;
use File::Temp qw(tempdir);
use IO::Select;
use IO::Socket::INET;
use POSIX qw(_exit);
use Test::More;

# One request gets this long to be answered and closed.
use constant REQUEST_LIMIT_SECONDS => 10;
# The whole test; ends well before CTest's own limit so that cleanup runs.
use constant TEST_LIMIT_SECONDS => 100;
# Must match the per-address bound of zor.pl.
use constant MAX_SERVERS_PER_ADDRESS => 32;

my $masterlist = shift // die "usage: $0 CONTRIB_MASTERLIST_DIR\n";

sub installed {
    my ($program) = @_;
    return grep { -x "$_/$program" } split(/:/, $ENV{PATH} // ''), '/usr/sbin', '/sbin';
}

unless (installed('nginx') && installed('fcgiwrap')) {
    # Keeps Test::More from turning a run without tests into a failure.
    Test::More->builder->no_ending(1);
    print "nginx or fcgiwrap is not installed: skipped\n";
    exit 77;
}

if ($> == 0 && !$ENV{MASTERLIST_TEST_IN_NETNS} && installed('unshare') && installed('ip')
    && system('unshare -n true 2>/dev/null') == 0) {
    $ENV{MASTERLIST_TEST_IN_NETNS} = 1;
    exec 'unshare', '-n', '--', $^X, $0, $masterlist;
    die "cannot run unshare: $!\n";
}

my $port;
if ($ENV{MASTERLIST_TEST_IN_NETNS}) {
    system('ip', 'link', 'set', 'lo', 'up') == 0 or BAIL_OUT('cannot bring lo up');
    $port = 80;
} else {
    my $probe = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 1)
        or BAIL_OUT("no free port: $@");
    $port = $probe->sockport;
    close $probe;
}
note("serving on 127.0.0.1:$port");

my $main_pid = $$;
my $runtime = tempdir('masterlist_host.XXXXXX', TMPDIR => 1, CLEANUP => 1);
my $started = 0;

sub stop_host {
    return unless $started;
    $started = 0;
    system("'$masterlist/serve.sh' stop '$runtime' >/dev/null 2>&1");
}

END {
    # Forked clients leave through _exit; only the test itself cleans up.
    stop_host() if defined $main_pid && $$ == $main_pid;
}
$SIG{$_} = sub { diag('interrupted'); exit 1 } for qw(INT TERM HUP);
$SIG{ALRM} = sub { diag('test time limit reached'); exit 1 };
alarm TEST_LIMIT_SECONDS;

my $script = 'http://localhost/cgi-bin/zor.pl';

# Sends one bare request line from source address $source, returns the
# whole answer.
sub fetch {
    my ($source, $url) = @_;
    my $socket = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port,
                                       LocalAddr => $source, Timeout => REQUEST_LIMIT_SECONDS)
        or die "cannot connect from $source: $@\n";
    binmode $socket;
    syswrite($socket, "GET $url\n") or die "cannot send from $source: $!\n";
    my ($answer, $select, $deadline) = ('', IO::Select->new($socket), time + REQUEST_LIMIT_SECONDS);
    while (1) {
        my $left = $deadline - time;
        die "no complete answer to $url\n" if $left <= 0 || !$select->can_read($left);
        my $got = sysread($socket, my $piece, 65536);
        die "cannot read: $!\n" unless defined $got;
        last if $got == 0;
        $answer .= $piece;
    }
    close $socket;
    return $answer;
}

# Percent-encodes every byte but the unreserved ones, as the lobby server does.
sub encode {
    my ($text) = @_;
    $text =~ s/([^A-Za-z0-9._~-])/sprintf('%%%02X', ord $1)/ge;
    return $text;
}

sub register_url {
    my (%server) = @_;
    return "$script?version=" . encode($server{version} // '0.9b') . '&action=reg&name='
        . encode($server{name}) . "&port=$server{port}&cont=" . ($server{cont} // 'EU');
}

sub unescape {
    my ($text) = @_;
    my %named = ('\\' => '\\', t => "\t", n => "\n", r => "\r");
    $text =~ s/\\(?:([\\tnr])|x([0-9a-f]{2}))/defined $1 ? $named{$1} : chr hex $2/ge;
    return $text;
}

# The listing as rows of six fields, text fields unescaped; fails the test
# for a line that is not six fields ending in a port and an age.
sub listing {
    my $body = fetch('127.0.0.1', $script);
    my @rows;
    for my $line (split /\n/, $body) {
        my @fields = split /\t/, $line, -1;
        unless (@fields == 6 && $fields[1] =~ /\A\d+\z/ && $fields[5] =~ /\A\d+\z/) {
            fail("listing line in the documented format: '$line'");
            next;
        }
        my %row;
        @row{qw(address port name cont version age)} = map { unescape($_) } @fields;
        push @rows, \%row;
    }
    return @rows;
}

# The whole file, or empty text when it cannot be read.
sub read_file {
    my ($path) = @_;
    open my $file, '<', $path or return '';
    local $/;
    return scalar(<$file>) // '';
}

# The rows of one address by port; in scalar context their count.
sub entries_of {
    my ($address, @rows) = @_;
    my @mine = sort { $a->{port} <=> $b->{port} } grep { $_->{address} eq $address } @rows;
    return wantarray ? @mine : scalar @mine;
}

sub is_ok_answer {
    my ($answer, $what) = @_;
    like($answer, qr/\nOk\n/, "$what answers \\nOk\\n");
    unlike($answer, qr/\AHTTP\//, "$what answers the bare body");
}

# An entry of an hour ago (expired) and one of a minute ago, as a restart
# on an old runtime folder finds them.
{
    mkdir "$runtime/data" or die "mkdir: $!\n";
    open my $seed, '>', "$runtime/data/servers.tsv" or die "seed: $!\n";
    my $now = time;
    print {$seed} "127.0.0.50\t4000\tOld\tEU\t0.9a\t", $now - 3600, "\n",
                  "127.0.0.51\t4000\tRecent\tNA\t0.9a\t", $now - 60, "\n";
    close $seed;
}

my $serve_output = `'$masterlist/serve.sh' --background --host localhost 127.0.0.1 $port '$runtime' 2>&1`;
if ($? != 0) {
    diag($serve_output);
    BAIL_OUT('serve.sh did not start the host');
}
$started = 1;

subtest 'reference document names the script' => sub {
    is(fetch('127.0.0.2', 'http://localhost/zor.txt'), "localhost\ncgi-bin/zor.pl\n");
};

subtest 'expired entries are neither listed nor kept' => sub {
    my @rows = listing();
    is_deeply([map { $_->{name} } @rows], ['Recent'], 'only the recent seed is listed');
    cmp_ok($rows[0]{age}, '>=', 60, 'its age counts from its registration') if @rows;
    is_ok_answer(fetch('127.0.0.2', register_url(name => 'Lobby', port => 4077)), 'reg');
    unlike(read_file("$runtime/data/servers.tsv"), qr/\tOld\t/, 'a change drops the expired entry from the file');
};

subtest 'registration is keyed by address and port' => sub {
    my ($lobby) = entries_of('127.0.0.2', listing());
    is_deeply($lobby && [@$lobby{qw(port name cont version)}], [4077, 'Lobby', 'EU', '0.9b'],
              'the registered server is listed');
    cmp_ok($lobby->{age}, '<', 60, 'with a fresh age') if $lobby;

    is_ok_answer(fetch('127.0.0.2', register_url(name => 'Lobby Two', port => 4077,
                                                 cont => 'SA', version => '0.9c')), 're-reg');
    is_ok_answer(fetch('127.0.0.2', register_url(name => 'Second', port => 4078)), 'reg of a second port');
    is_ok_answer(fetch('127.0.0.3', register_url(name => 'Other', port => 4077)), 'reg from another address');
    my @rows = listing();
    is_deeply([map { [@$_{qw(port name cont version)}] } entries_of('127.0.0.2', @rows)],
              [[4077, 'Lobby Two', 'SA', '0.9c'], [4078, 'Second', 'EU', '0.9b']],
              're-reg refreshes its entry, another port adds one');
    is(scalar entries_of('127.0.0.3', @rows), 1, 'the same port from another address is its own entry');

    is_ok_answer(fetch('127.0.0.2', "$script?action=unreg"), 'unreg');
    @rows = listing();
    is(scalar entries_of('127.0.0.2', @rows), 0, 'unreg removes every entry of the caller');
    is(scalar entries_of('127.0.0.3', @rows), 1, 'and no other');
};

subtest 'every continent code the server names is accepted' => sub {
    # The usage text lists EU SA NA AV AS; its example uses AM.
    my @codes = qw(EU SA NA AV AS AM);
    for my $i (0 .. $#codes) {
        is_ok_answer(fetch('127.0.0.6', register_url(name => "Lobby $codes[$i]", port => 4100 + $i,
                                                     cont => $codes[$i])), "reg with $codes[$i]");
    }
    is_deeply([map { $_->{cont} } entries_of('127.0.0.6', listing())], \@codes, 'each is listed with its code');
    is_ok_answer(fetch('127.0.0.6', "$script?action=unreg"), 'unreg');
};

subtest 'bad queries are refused without Ok' => sub {
    my $good = register_url(name => 'Bad', port => 4077);
    my @cases = (
        ['unknown action', "$script?action=bogus"],
        ['missing port', "$script?version=0.9b&action=reg&name=Bad&cont=EU"],
        ['empty port', $good =~ s/port=4077/port=/r],
        ['port not a number', $good =~ s/port=4077/port=40a7/r],
        ['port zero', $good =~ s/port=4077/port=0/r],
        ['port too large', $good =~ s/port=4077/port=65536/r],
        ['missing name', "$script?version=0.9b&action=reg&port=4077&cont=EU"],
        ['empty name', $good =~ s/name=Bad/name=/r],
        ['name too long', $good =~ s/name=Bad/'name=' . 'x' x 256/er],
        ['missing version', "$script?action=reg&name=Bad&port=4077&cont=EU"],
        ['unknown continent', $good =~ s/cont=EU/cont=XX/r],
        ['bad percent-encoding', $good =~ s/name=Bad/name=B%zzd/r],
        ['truncated percent-encoding', $good =~ s/name=Bad/name=Bad%4/r],
        ['repeated parameter', "$good&port=4078"],
    );
    my @before = map { "$_->{address}:$_->{port}" } listing();
    for my $case (@cases) {
        my ($what, $url) = @$case;
        my $answer = fetch('127.0.0.8', $url);
        unlike($answer, qr/Ok/, "$what: no Ok");
        like($answer, qr/\AError: \S/, "$what: a reason");
    }
    is_deeply([map { "$_->{address}:$_->{port}" } listing()], \@before, 'the list is unchanged');
};

subtest 'names arrive intact and cannot break the list' => sub {
    my $name = "Tab\there & there\nport=1\r\\end\x01+%";
    is_ok_answer(fetch('127.0.0.4', register_url(name => $name, port => 4077)), 'reg of an odd name');
    is_ok_answer(fetch('127.0.0.5', "$script?version=0.9b&action=reg&name=My+Lobby+%2B1&port=4077&cont=EU"),
                 "reg of a name with '+'");
    my @rows = listing();
    is_deeply([map { $_->{name} } entries_of('127.0.0.4', @rows)], [$name], 'the odd name is kept byte for byte');
    is_deeply([map { $_->{name} } entries_of('127.0.0.5', @rows)], ['My Lobby +1'], "'+' reads as a space");
};

subtest 'concurrent registrations are all kept' => sub {
    my @sources = map { "127.0.1.$_" } 1 .. 12;
    my %children;
    for my $source (@sources) {
        my $pid = fork // die "fork: $!\n";
        if ($pid == 0) {
            my $answer = eval { fetch($source, register_url(name => "Busy $source", port => 5000)) } // '';
            _exit($answer =~ /\nOk\n/ ? 0 : 1);
        }
        $children{$pid} = $source;
    }
    my @failed;
    while ((my $pid = wait) > 0) {
        push @failed, $children{$pid} if $?;
    }
    is_deeply(\@failed, [], 'every client got Ok');
    my %listed = map { $_->{address} => 1 } listing();
    is_deeply([grep { !$listed{$_} } @sources], [], 'every server is listed');
};

subtest 'one address has a bounded number of entries' => sub {
    my @refused = grep { fetch('127.0.0.9', register_url(name => 'Many', port => 6000 + $_)) !~ /\nOk\n/ }
                  1 .. MAX_SERVERS_PER_ADDRESS;
    is_deeply(\@refused, [], 'up to the bound every port is registered');
    my $answer = fetch('127.0.0.9', register_url(name => 'Many', port => 7000));
    like($answer, qr/\AError: too many/, 'one more is refused');
    is_ok_answer(fetch('127.0.0.9', register_url(name => 'Refreshed', port => 6001)), 'refreshing one at the bound');
};

subtest 'stop ends the host' => sub {
    my @pids = grep { $_ ne '' } map { read_file("$runtime/$_") =~ s/\D//gr } qw(nginx.pid fcgiwrap.pid);
    is(scalar @pids, 2, 'both pid files exist');
    stop_host();
    my @running = grep { read_file("/proc/$_/cmdline") =~ /\Q$runtime\E/ } @pids;
    is_deeply(\@running, [], 'nginx and fcgiwrap are gone');
    ok(!IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port, LocalAddr => '127.0.0.2'),
       'the port is closed');
};

done_testing();
