#!/usr/bin/perl
# Measures the master list host of this folder (serve.sh: nginx, fcgiwrap,
# zor.pl with its SQLite list) on loopback and prints the figures as
# Markdown, for the kit's README:
#   - registration and listing time at 100, 10 000 and 32 000 entries;
#   - 200 registrations at once from 200 addresses: how many are kept;
#   - sustained registrations per second;
#   - list requests per second from the cache (wrk) at 32 000 entries;
#   - registration time while 500 half-finished requests are held open.
#
#   perl contrib/masterlist/measure.pl
#
# As root it runs in a network namespace of its own, on port 80; otherwise
# on a free loopback port. Needs nginx, fcgiwrap, libdbd-sqlite3-perl and
# wrk (Debian packages). Clients bind addresses of 127.0.0.0/8 so that the
# per-address limits of the host count each simulated lobby on its own.
# The list is filled straight through the database for the larger sizes;
# its addresses are only text (documentation ranges), never contacted.
# Everything it starts is stopped on every exit; it takes about two minutes.
use strict;
use warnings;
use File::Temp qw(tempdir);
use IO::Select;
use IO::Socket::INET;
use POSIX qw(_exit);
use Time::HiRes qw(time);
use DBI;

use constant REQUEST_LIMIT_SECONDS => 30;
use constant SAMPLES => 40;
use constant LIST_SAMPLES => 5;

my $here = __FILE__ =~ s{/[^/]*\z}{}r;
$here = '.' if $here eq __FILE__;

if ($> == 0 && !$ENV{MASTERLIST_MEASURE_IN_NETNS}) {
    $ENV{MASTERLIST_MEASURE_IN_NETNS} = 1;
    exec 'unshare', '-n', '--', $^X, __FILE__, @ARGV;
    die "cannot run unshare: $!\n";
}
my $port = 80;
if ($ENV{MASTERLIST_MEASURE_IN_NETNS}) {
    system('ip', 'link', 'set', 'lo', 'up') == 0 or die "cannot bring lo up\n";
} else {
    my $probe = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 1) or die "$@\n";
    $port = $probe->sockport;
    close $probe;
}

my $main_pid = $$;
my $runtime = tempdir('masterlist_measure.XXXXXX', TMPDIR => 1, CLEANUP => 1);
chmod 0755, $runtime;
my $output = `'$here/serve.sh' --background --host localhost 127.0.0.1 $port '$runtime/r' 2>&1`;
die "serve.sh did not start:\n$output" if $?;
END { system("'$here/serve.sh' stop '$runtime/r' >/dev/null 2>&1") if $$ == $main_pid; }
$SIG{$_} = sub { exit 1 } for qw(INT TERM HUP);

my $script = 'http://localhost/cgi-bin/zor.pl';

sub fetch {
    my ($source, $url) = @_;
    my $socket = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port, LocalAddr => $source,
                                       Timeout => REQUEST_LIMIT_SECONDS) or die "connect from $source: $@\n";
    syswrite($socket, "GET $url\n");
    my ($answer, $select) = ('', IO::Select->new($socket));
    while ($select->can_read(REQUEST_LIMIT_SECONDS)) {
        my $got = sysread($socket, my $piece, 1 << 20);
        last unless $got;
        $answer .= $piece;
    }
    return $answer;
}

sub timed_fetch {
    my ($source, $url) = @_;
    my $start = time;
    my $answer = fetch($source, $url);
    return (time - $start, $answer);
}

sub register_url {
    my ($name, $lobby_port) = @_;
    return "$script?version=0.9b&action=reg&name=$name&port=$lobby_port&cont=EU";
}

sub median { my @s = sort { $a <=> $b } @_; return $s[@s / 2]; }
sub percentile { my ($p, @v) = @_; my @s = sort { $a <=> $b } @v; return $s[int($p * $#s + 0.5)]; }
sub ms { return sprintf('%.0f', 1000 * $_[0]); }
sub ms1 { return sprintf('%.1f', 1000 * $_[0]); }

# Runs $work on the database as the owner of the data folder, so that the
# files SQLite adds beside it stay the script's.
sub with_database {
    my ($work) = @_;
    my $pid = fork // die "fork: $!\n";
    if ($pid == 0) {
        my ($uid, $gid) = (stat "$runtime/r/data")[4, 5];
        if ($> == 0) { $) = "$gid $gid"; $> = $uid; }
        my $db = DBI->connect("dbi:SQLite:dbname=$runtime/r/data/servers.sqlite", '', '',
                              { RaiseError => 1, PrintError => 0 });
        $db->sqlite_busy_timeout(5000);
        $work->($db);
        $db->disconnect;
        _exit(0);
    }
    waitpid $pid, 0;
    die "database work failed\n" if $?;
}

# Fills the list up to $size entries, 32 per documentation address.
sub fill_to {
    my ($size) = @_;
    with_database(sub {
        my ($db) = @_;
        my $count = $db->selectrow_array('SELECT count(*) FROM servers');
        $db->begin_work;
        my $insert = $db->prepare(q{INSERT OR IGNORE INTO servers (address, port, name, continent, version, renewed)
                                    VALUES (?, ?, ?, ?, '0.9b', ?)});
        my @continents = qw(EU SA NA AV AS AM);
        for my $i ($count .. $size - 1) {
            my $host = int($i / 32);
            my $address = sprintf('198.%d.%d.%d', 18 + int($host / 65536) % 2, int($host / 256) % 256, $host % 256);
            $insert->execute($address, 4000 + $i % 32, "Filled lobby $i", $continents[$i % 6], int(time) - $i % 1500);
        }
        $db->commit;
    });
}

# Registration and listing times at one size.
sub times_at {
    my ($size) = @_;
    fill_to($size);
    my @register;
    for my $i (1 .. SAMPLES) {
        my ($seconds, $answer) = timed_fetch("127.0.9.$i", register_url("Timed$i", 4077));
        die "registration refused: $answer\n" unless $answer =~ /\nOk\n/;
        push @register, $seconds;
    }
    fetch("127.0.9.$_", "$script?action=unreg&port=4077") for 1 .. SAMPLES;
    my %list;
    for my $format (qw(text json html)) {
        my @seconds;
        for my $i (1 .. LIST_SAMPLES) {
            # An extra parameter keeps the cache out: the script's own time.
            my ($seconds, $answer) = timed_fetch("127.0.8.$i", "$script?action=list&format=$format&fresh=$size.$i");
            push @seconds, $seconds;
        }
        $list{$format} = median(@seconds);
    }
    return (median(@register), percentile(0.95, @register), \%list);
}

# $clients at once, each from its own address; returns (kept, wall seconds).
sub burst {
    my ($clients, $third_octet) = @_;
    my $start = time;
    my %children;
    for my $i (1 .. $clients) {
        my $pid = fork // die "fork: $!\n";
        if ($pid == 0) {
            my $answer = eval { fetch("127.0.$third_octet.$i", register_url("Burst$i", 5000)) } // '';
            _exit($answer =~ /\nOk\n/ ? 0 : 1);
        }
        $children{$pid} = 1;
    }
    my $ok = 0;
    while ((my $pid = wait) > 0) { $ok++ unless $?; }
    my $wall = time - $start;
    my $listed = () = fetch('127.0.7.1', "$script?fresh=burst$third_octet") =~ /^127\.0\.$third_octet\.\d+\t5000\t/mg;
    return ($ok, $listed, $wall);
}

# $workers addresses registering $each times in a row, all at once.
sub sustained {
    my ($workers, $each) = @_;
    my $start = time;
    for my $w (1 .. $workers) {
        my $pid = fork // die "fork: $!\n";
        if ($pid == 0) {
            my $failed = 0;
            for my $i (1 .. $each) {
                $failed++ unless fetch("127.0.12.$w", register_url("Load$w", 6000 + $i % 25)) =~ /\nOk\n/;
            }
            _exit($failed ? 1 : 0);
        }
    }
    my $failed = 0;
    while ((my $pid = wait) > 0) { $failed++ if $?; }
    return ($workers * $each / (time - $start), $failed);
}

sub wrk {
    my ($url) = @_;
    my $report = `wrk -t4 -c64 -d10s --latency '$url' 2>&1`;
    my ($rate) = $report =~ /Requests\/sec:\s+([\d.]+)/;
    my ($transfer) = $report =~ /Transfer\/sec:\s+([\d.]+\w+)/;
    my ($p50) = $report =~ /^\s+50%\s+(\S+)/m;
    my ($p99) = $report =~ /^\s+99%\s+(\S+)/m;
    my ($errors) = $report =~ /Non-2xx or 3xx responses: (\d+)/;
    die "wrk failed:\n$report" unless defined $rate;
    return (sprintf('%.0f', $rate), $transfer, $p50, $p99, $errors // 0);
}

# The script's first run makes the database.
fetch('127.0.7.1', "$script?fresh=0");

my $cores = `nproc` =~ s/\s+//r;
my ($cpu) = `grep -m1 'model name' /proc/cpuinfo` =~ /:\s*(.*)/;
print "Measured on $cores cores ($cpu), loopback, nginx ", (`nginx -v 2>&1` =~ m{/(\S+)})[0],
      ", SQLite ", (DBI->connect('dbi:SQLite::memory:')->{sqlite_version}), ", by measure.pl.\n\n";

print "| entries | registration, median | registration, 95th pct | text list | JSON list | page |\n",
      "|---:|---:|---:|---:|---:|---:|\n";
for my $size (100, 10_000, 32_000) {
    my ($median, $p95, $list) = times_at($size);
    printf "| %d | %s ms | %s ms | %s ms | %s ms | %s ms |\n", $size, ms1($median), ms1($p95),
           map { ms($list->{$_}) } qw(text json html);
}

my ($ok, $listed, $wall) = burst(200, 10);
printf "\n200 registrations at once from 200 addresses (32 000 entries listed): %d answered Ok, %d listed, in %.2f s.\n",
       $ok, $listed, $wall;
my ($rate, $failed) = sustained(20, 50);
printf "Sustained: 20 addresses registering 50 times each, %.0f registrations/s, %d workers with a failure.\n",
       $rate, $failed;

print "\nwrk -t4 -c64 -d10s on cached lists at 32 000 entries:\n\n",
      "| list | requests/s | transfer/s | latency p50 | latency p99 | non-2xx |\n|---|---:|---:|---:|---:|---:|\n";
for my $case ([text => ''], [JSON => '?action=list&format=json'], [page => '?action=list&format=html'],
              ['page, one continent' => '?action=list&format=html&cont=EU']) {
    my ($name, $query) = @$case;
    printf "| %s | %s | %s | %s | %s | %s |\n", $name,
           wrk("http://127.0.0.1:$port/cgi-bin/zor.pl$query");
}

# Registration time with 500 half-finished requests held open.
my @idle = map { (timed_fetch("127.0.13.$_", register_url("Idle$_", 4077)))[0] } 1 .. SAMPLES;
my @held = map {
    my $socket = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port, LocalAddr => '127.0.14.' . (1 + $_ % 250))
        or die "cannot hold a request open: $@\n";
    syswrite($socket, "GET /cgi-bin/zor.pl HTTP/1.1\r\nHost: localhost\r\n");
    $socket;
} 1 .. 500;
my (@busy, $refused);
for my $i (1 .. SAMPLES) {
    my ($seconds, $answer) = timed_fetch("127.0.15.$i", register_url("Held$i", 4077));
    $refused++ unless $answer =~ /\nOk\n/;
    push @busy, $seconds;
}
my $still_open = grep { my $s = IO::Select->new($_); !$s->can_read(0) } @held;
close $_ for @held;
printf "\nRegistration with 500 half-finished requests held open: median %s ms, 95th pct %s ms, %d refused "
     . "(without them: median %s ms); %d of the 500 still open at the end.\n",
       ms1(median(@busy)), ms1(percentile(0.95, @busy)), $refused // 0, ms1(median(@idle)), $still_open;
