#!/usr/bin/perl
# Starts the master list host (contrib/masterlist/serve.sh: nginx, fcgiwrap
# and zor.pl with its SQLite list) and talks to it as lobby servers do: the
# earlier ones send one bare request line "GET URL\n", today's an HTTP/1.0
# request naming the host ("Host:", "Connection: close"); both then read
# every byte until the host closes. Each simulated lobby server connects
# from its own loopback address, the key of its entries. Browsers and tools
# are played with HTTP/1.0 requests; the JSON is checked with jq and
# python3's json.tool.
#
# As root the test re-runs itself in a private network namespace and serves
# on port 80, the only port lobby servers use; otherwise it takes a free
# loopback port. Exits 77 (skipped) when nginx, fcgiwrap or Perl's
# DBD::SQLite is missing.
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

unless (installed('nginx') && installed('fcgiwrap') && eval { require DBD::SQLite; 1 }) {
    # Keeps Test::More from turning a run without tests into a failure.
    Test::More->builder->no_ending(1);
    print "nginx, fcgiwrap or DBD::SQLite (Debian nginx, fcgiwrap, libdbd-sqlite3-perl) is not installed: skipped\n";
    exit 77;
}
require DBI;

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

# Reads from $socket until the host closes; dies when it does not in time.
sub read_to_close {
    my ($socket, $what) = @_;
    my ($answer, $select, $deadline) = ('', IO::Select->new($socket), time + REQUEST_LIMIT_SECONDS);
    while (1) {
        my $left = $deadline - time;
        die "no complete answer to $what\n" if $left <= 0 || !$select->can_read($left);
        my $got = sysread($socket, my $piece, 65536);
        die "cannot read: $!\n" unless defined $got;
        last if $got == 0;
        $answer .= $piece;
    }
    close $socket;
    return $answer;
}

sub connect_from {
    my ($source) = @_;
    my $socket = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port,
                                       LocalAddr => $source, Timeout => REQUEST_LIMIT_SECONDS)
        or die "cannot connect from $source: $@\n";
    binmode $socket;
    return $socket;
}

# Sends one bare request line from source address $source, as lobby
# servers of the earlier form do; returns the whole answer.
sub fetch {
    my ($source, $url) = @_;
    my $socket = connect_from($source);
    syswrite($socket, "GET $url\n") or die "cannot send from $source: $!\n";
    return read_to_close($socket, $url);
}

# The status code, the header lines (names in lower case) and the body of
# an HTTP answer.
sub split_answer {
    my ($answer) = @_;
    my ($head, $body) = split /\r\n\r\n/, $answer, 2;
    my ($status_line, @lines) = split /\r\n/, $head;
    my ($status) = $status_line =~ m{\AHTTP/1\.\d (\d{3})} or die "no status line: $status_line\n";
    my %headers = map { my ($name, $value) = split /:\s*/, $_, 2; (lc $name => $value) } @lines;
    return ($status, \%headers, $body // '');
}

# An HTTP/1.0 GET of $path, as a browser or a tool sends it; returns what
# split_answer() does.
sub fetch_http {
    my ($source, $path) = @_;
    my $socket = connect_from($source);
    syswrite($socket, "GET $path HTTP/1.0\r\nHost: localhost\r\n\r\n") or die "cannot send: $!\n";
    return split_answer(read_to_close($socket, $path));
}

# The request of today's lobby servers for the absolute $url; returns what
# split_answer() does.
sub fetch_lobby {
    my ($source, $url) = @_;
    my ($host) = $url =~ m{\Ahttp://([^/?#]*)} or die "not an absolute URL: $url\n";
    my $socket = connect_from($source);
    syswrite($socket, "GET $url HTTP/1.0\r\nHost: $host\r\nConnection: close\r\n\r\n") or die "cannot send: $!\n";
    return split_answer(read_to_close($socket, $url));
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

# Each fresh listing comes from an address of its own, with a query the
# cache does not keep, so it shows the list as it is now.
my $listings = 0;

# The listing as rows of six fields, text fields unescaped; fails the test
# for a line that is not six fields ending in a port and an age.
sub listing {
    ++$listings;
    my $body = fetch('127.0.2.' . (1 + $listings % 250), "$script?fresh=$listings");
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

# Runs $work on the list database as the owner of the data folder (the
# web user when started as root), so that the files SQLite adds beside the
# database stay writable for the script. Returns what $work returns, as
# one line of text.
sub with_database {
    my ($work) = @_;
    pipe(my $reader, my $writer) or die "pipe: $!\n";
    my $pid = fork // die "fork: $!\n";
    if ($pid == 0) {
        close $reader;
        my ($uid, $gid) = (stat "$runtime/data")[4, 5];
        if ($> == 0) {
            $) = "$gid $gid";
            $> = $uid;
        }
        my $result = eval {
            my $db = DBI->connect("dbi:SQLite:dbname=$runtime/data/servers.sqlite", '', '',
                                  { RaiseError => 1, PrintError => 0 });
            $db->sqlite_busy_timeout(5000);
            my $value = $work->($db);
            $db->disconnect;
            $value;
        } // "error: $@";
        print {$writer} $result;
        close $writer;
        _exit(0);
    }
    close $writer;
    my $result = do { local $/; <$reader> };
    waitpid $pid, 0;
    return $result;
}

# A list file of the earlier form: an entry of an hour ago (expired) and
# one of a minute ago, as an upgrade on an old runtime folder finds them.
{
    mkdir "$runtime/data" or die "mkdir: $!\n";
    open my $seed, '>', "$runtime/data/servers.tsv" or die "seed: $!\n";
    my $now = time;
    print {$seed} "127.0.0.50\t4000\tOld\tEU\t0.9a\t", $now - 3600, "\n",
                  "127.0.0.51\t4000\tRe\\tcent\tNA\t0.9a\t", $now - 60, "\n";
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

subtest 'a list file of the earlier form is imported once' => sub {
    my @rows = listing();
    is_deeply([map { $_->{name} } @rows], ["Re\tcent"], 'only the unexpired entry is taken');
    cmp_ok($rows[0]{age}, '>=', 60, 'its age counts from its registration') if @rows;
    ok(!-e "$runtime/data/servers.tsv" && -e "$runtime/data/servers.tsv.imported",
       'the file is put aside after the import');
    is(with_database(sub { $_[0]->selectrow_array('PRAGMA journal_mode') }), 'wal', 'the database is in WAL mode');

    # A file that reappears (a restore by hand) is not taken a second time.
    rename "$runtime/data/servers.tsv.imported", "$runtime/data/servers.tsv";
    is_ok_answer(fetch('127.0.0.51', "$script?action=unreg"), 'unreg of the imported entry');
    is(scalar entries_of('127.0.0.51', listing()), 0, 'the imported entry stays removed');
};

subtest 'a request that names its host is answered with a status line' => sub {
    my ($status, $headers, $body) = fetch_lobby('127.0.0.17', 'http://localhost/zor.txt');
    is_deeply([$status, $body], [200, "localhost\ncgi-bin/zor.pl\n"], 'the reference document');
    ($status, $headers, $body) = fetch_lobby('127.0.0.17', register_url(name => 'Named', port => 4077));
    is_deeply([$status, $body], [200, "Registered\nOk\n"], 'a registration');
    ($status, $headers, $body) = fetch_lobby('127.0.0.17', register_url(name => 'Named', port => 4077, cont => 'XX'));
    is($status, 400, 'a refused registration');
    like($body, qr/\AError: \S/, 'gives its reason in the body');
    is_deeply([map { $_->{name} } entries_of('127.0.0.17', listing())], ['Named'], 'the registration is listed');
    ($status, $headers, $body) = fetch_lobby('127.0.0.17', "$script?action=unreg&port=4077");
    is_deeply([$status, $body], [200, "Unregistered\nOk\n"], 'an unregistration');
    is(scalar entries_of('127.0.0.17', listing()), 0, 'and it is gone');
};

subtest 'expired entries are neither listed nor kept' => sub {
    my $old = time - 3600;
    with_database(sub {
        $_[0]->do(q{INSERT INTO servers (address, port, name, continent, version, renewed)
                    VALUES ('127.0.0.52', 4000, 'Stale', 'EU', '0.9a', ?)}, undef, $old);
    });
    is(scalar entries_of('127.0.0.52', listing()), 0, 'an expired entry is not listed');
    is_ok_answer(fetch('127.0.0.2', register_url(name => 'Lobby', port => 4077)), 'reg');
    is(with_database(sub { $_[0]->selectrow_array("SELECT count(*) FROM servers WHERE address = '127.0.0.52'") }),
       0, 'a change drops the expired entry');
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
};

subtest 'unregistration removes the caller port, or without a port every entry of the address' => sub {
    is_ok_answer(fetch('127.0.0.2', register_url(name => 'Third', port => 4079)), 'reg of a third port');
    is_ok_answer(fetch('127.0.0.3', "$script?action=unreg&port=4078"), 'unreg of a port of another address');
    is_ok_answer(fetch('127.0.0.2', "$script?action=unreg&port=4078"), 'unreg of one port');
    my @rows = listing();
    is_deeply([map { $_->{port} } entries_of('127.0.0.2', @rows)], [4077, 4079], 'only that port is gone');
    is(scalar entries_of('127.0.0.3', @rows), 1, "another address's entry on that port stays");
    is_ok_answer(fetch('127.0.0.2', "$script?action=unreg&port=4078"), 'unreg of a port no longer listed');

    for my $port ('', '0', '65536', '40a7') {
        unlike(fetch('127.0.0.2', "$script?action=unreg&port=$port"), qr/Ok/, "unreg with port '$port' is refused");
    }
    is(scalar entries_of('127.0.0.2', listing()), 2, 'a refused unreg removes nothing');

    is_ok_answer(fetch('127.0.0.2', "$script?action=unreg"), 'unreg without a port');
    @rows = listing();
    is(scalar entries_of('127.0.0.2', @rows), 0, 'removes every entry of the caller');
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
        ['unknown list format', "$script?action=list&format=xml"],
        ['unknown list continent', "$script?action=list&cont=XX"],
        ['unknown sort column', "$script?action=list&format=html&sort=rowid"],
        ['unknown sort order', "$script?action=list&format=json&sort=name&order=up"],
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

# Runs a program with $input on its standard input; returns its exit status
# and what it printed.
sub run_with_input {
    my ($input, @command) = @_;
    my $file = File::Temp->new;
    binmode $file;
    print {$file} $input;
    close $file;
    my $quoted = join ' ', map { "'$_'" } @command;
    my $output = `$quoted <'$file' 2>&1`;
    return ($? >> 8, $output);
}

subtest 'the list as JSON for tools' => sub {
    my $hostile = qq{<script>alert("x")</script> \\ "quoted"\x01 caf\xc3\xa9 \xff};
    is_ok_answer(fetch('127.0.0.11', register_url(name => $hostile, port => 4077, cont => 'AS')), 'reg');
    my ($status, $headers, $body) = fetch_http('127.0.0.12', '/cgi-bin/zor.pl?action=list&format=json');
    is($status, 200, 'status 200');
    is($headers->{'content-type'}, 'application/json', 'Content-Type application/json');
  SKIP: {
        skip 'jq is not installed (Debian package jq)', 1 unless installed('jq');
        my ($jq_status, $jq_output) = run_with_input($body, 'jq', '-e', '.servers | length');
        is($jq_status, 0, "jq reads it: $jq_output");
    }
    my ($py_status, $py_output) = run_with_input($body, 'python3', '-m', 'json.tool');
    is($py_status, 0, 'python3 -m json.tool reads it') or diag($py_output);

    require JSON::PP;
    my $list = JSON::PP->new->utf8->decode($body);
    my ($entry) = grep { $_->{address} eq '127.0.0.11' } @{$list->{servers}};
    is_deeply($entry && [@$entry{qw(port name continent version)}],
              [4077, qq{<script>alert("x")</script> \\ "quoted"\x01 caf\x{e9} \x{fffd}}, 'AS', '0.9b'],
              'a hostile name comes back as text; a byte that is no UTF-8 as U+FFFD');
    is($list->{total}, scalar @{$list->{servers}}, 'total counts every server');
    is($list->{continents}{AS}, 1, 'the count of a continent');
    cmp_ok(abs($list->{generated} - time), '<', 60, 'generated is the time of the list');
    ok($entry && $entry->{age} >= 0 && $entry->{renewed} <= $list->{generated}, 'age and renewal time');
};

subtest 'the server browser page escapes every value' => sub {
    my ($status, $headers, $page) = fetch_http('127.0.0.12', '/cgi-bin/zor.pl?action=list&format=html&cont=AS');
    is($status, 200, 'status 200');
    like($headers->{'content-type'} // '', qr{\Atext/html; charset=utf-8\z}i, 'an HTML page in UTF-8');
    like($page, qr{&lt;script&gt;alert\(&quot;x&quot;\)&lt;/script&gt; \\\\ &quot;quoted&quot;\\x01},
         'the hostile name is escaped text');
    unlike($page, qr{<script}i, 'the page holds no script');
    like($page, qr{<meta http-equiv="refresh" content="60">}, 'it reloads every minute');
    like($page, qr{<a class="current" href="[^"]*cont=AS[^"]*">AS \(1\)</a>}, 'the chosen continent and its count');
    like($page, qr{href="\?action=list&amp;format=html&amp;cont=AS&amp;sort=port&amp;order=asc"},
         'a column title links to the page sorted by it');
    unlike($page, qr{127\.0\.0\.4<}, 'another continent is filtered out');
};

subtest 'lists come from the cache, changes never' => sub {
    my $list = '/cgi-bin/zor.pl?action=list&format=json&cont=SA';
    my @children;
    for my $reader (1 .. 40) {
        pipe(my $from, my $to) or die "pipe: $!\n";
        my $pid = fork // die "fork: $!\n";
        if ($pid == 0) {
            close $from;
            my ($status, $headers) = eval { fetch_http("127.0.3.$reader", $list) };
            print {$to} ($status // 0), ' ', $headers->{'x-cache'} // 'none';
            close $to;
            _exit(0);
        }
        close $to;
        push @children, [$pid, $from];
    }
    my %seen;
    for my $child (@children) {
        my ($pid, $from) = @$child;
        my $line = do { local $/; <$from> };
        waitpid $pid, 0;
        $seen{$line}++;
    }
    is(($seen{"200 MISS"} // 0), 1, 'a crowd of readers runs the script once') or diag(explain(\%seen));
    is((grep { !/\A200 / } keys %seen), 0, 'and every reader gets the list');

    # The same registration query twice around an unregistration: a cached
    # answer would claim the second one without storing it.
    my $url = register_url(name => 'Again', port => 4090);
    is_ok_answer(fetch('127.0.0.13', $url), 'reg');
    is_ok_answer(fetch('127.0.0.13', "$script?action=unreg&port=4090"), 'unreg');
    is_ok_answer(fetch('127.0.0.13', $url), 'the same reg again');
    is(scalar entries_of('127.0.0.13', listing()), 1, 'is stored again');
};

subtest 'concurrent registrations are all kept' => sub {
    my @sources = map { "127.0.1.$_" } 1 .. 40;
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

subtest 'a flood from one address is cut off, others still register' => sub {
    my $refused = grep { fetch('127.0.0.14', "$script?action=reg&flood=$_") =~ /429/ } 1 .. 120;
    cmp_ok($refused, '>', 0, 'the flood meets the rate limit');
    is_ok_answer(fetch('127.0.0.15', register_url(name => 'Calm', port => 4077)), 'reg from another address');
};

subtest 'half-finished requests leave room for registrations' => sub {
    # Requests whose header never ends, held open from many addresses.
    my @held = map {
        my $socket = connect_from('127.0.5.' . (1 + $_ % 250));
        syswrite($socket, "GET /cgi-bin/zor.pl HTTP/1.1\r\nHost: localhost\r\n");
        $socket;
    } 1 .. 500;
    is_ok_answer(fetch('127.0.0.16', register_url(name => 'Among many', port => 4077)), 'reg');
    is(scalar entries_of('127.0.0.16', listing()), 1, 'is listed');
    close $_ for @held;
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
