#!/usr/bin/perl
# Registration script of the master list of lobby servers, run as a CGI
# program. Uses core Perl modules only.
#
# A lobby server in INET mode calls it with one GET; the query says what to do:
#   ?version=V&action=reg&name=N&port=P&cont=C
#         record or refresh the caller's server, keyed by the caller's
#         address (REMOTE_ADDR) and P; answers "Registered\nOk\n"
#   ?action=unreg
#         forget every server of the caller's address; answers
#         "Unregistered\nOk\n", also when there was none
#   no action
#         list the servers registered in the last 30 minutes
# The lobby server counts an answer as success when it holds "\nOk\n"
# anywhere. A refused query answers status 400 and "Error: REASON\n", never
# "Ok". Values are percent-decoded ('+' is a space); unknown parameters are
# ignored, a repeated one is refused.
#
# List format, in the listing and in the list file alike: one server a line,
# six fields separated by single tabs:
#   address  port  name  continent  version  age
# In the listing the last field is the age of the registration in whole
# seconds; in the file it is the registration time in seconds since the
# epoch. Text fields are escaped so that no value can add a line or a field:
# backslash as \\, tab as \t, line feed as \n, carriage return as \r, every
# other byte below 0x20 and 0x7F as \xHH (two lower-case hex digits); all
# other bytes pass unchanged. The listing is in registration order.
#
# The list file is $ZOR_MASTERLIST_FILE (set by the web server's
# configuration), by default data/servers.tsv in the parent folder of this
# script's folder. Every change happens under an exclusive flock on
# FILE.lock and lands by renaming a complete temporary file over FILE, so the
# listing, which takes no lock, always reads one whole list. Entries older
# than the listing window are dropped at every change.
use strict;
use warnings;
use Fcntl qw(:flock);
use File::Basename qw(dirname);
use File::Path qw(make_path);
use Cwd qw(abs_path);
use IO::Handle;

# Lobby servers renew their registration every 25 minutes.
use constant LIST_WINDOW_SECONDS => 30 * 60;
# The lobby server's name travels to its clients as a string of at most 255 bytes.
use constant MAX_NAME_BYTES => 255;
# Versions are short tags such as 0.9b.
use constant MAX_VERSION_BYTES => 32;
# Bounds what one caller can add to the list; one host runs only a few lobbies.
use constant MAX_SERVERS_PER_ADDRESS => 32;
# The continent codes of the lobby server's usage text, and AM, which the
# example of that text uses.
my %CONTINENTS = map { $_ => 1 } qw(EU SA NA AV AS AM);

binmode STDOUT;

main();
exit 0;

sub main {
    my ($params, $refusal) = parse_query($ENV{QUERY_STRING} // '');
    answer(400, "Error: $refusal\n") if defined $refusal;
    my $action = $params->{action} // '';
    if ($action eq '') {
        list_servers();
    } elsif ($action eq 'reg') {
        register_server($params);
    } elsif ($action eq 'unreg') {
        unregister_servers();
    } else {
        answer(400, "Error: unknown action\n");
    }
}

# Writes the CGI header and the body, then ends the program (which also
# releases the list lock when one is held).
sub answer {
    my ($status, $body) = @_;
    my %reasons = (200 => 'OK', 400 => 'Bad Request', 500 => 'Internal Server Error');
    print "Status: $status $reasons{$status}\n",
          "Content-Type: text/plain\n",
          "Cache-Control: no-store\n",
          "\n", $body;
    exit 0;
}

# Splits a query into decoded parameters. Returns (hash ref, undef) or
# (undef, reason).
sub parse_query {
    my ($query) = @_;
    my %params;
    for my $pair (split /&/, $query) {
        next if $pair eq '';
        my ($key, $value) = split /=/, $pair, 2;
        $key = percent_decode($key);
        $value = percent_decode($value // '');
        return (undef, 'bad percent-encoding') unless defined $key && defined $value;
        return (undef, 'repeated parameter ' . escape_field($key)) if exists $params{$key};
        $params{$key} = $value;
    }
    return (\%params, undef);
}

# Decodes '+' and %HH; undef when a '%' is not followed by two hex digits.
sub percent_decode {
    my ($text) = @_;
    return undef if $text =~ /%(?![0-9A-Fa-f]{2})/;
    $text =~ tr/+/ /;
    $text =~ s/%([0-9A-Fa-f]{2})/chr(hex $1)/ge;
    return $text;
}

sub escape_field {
    my ($text) = @_;
    my %named = ("\\" => "\\\\", "\t" => "\\t", "\n" => "\\n", "\r" => "\\r");
    $text =~ s{([\\\x00-\x1f\x7f])}{$named{$1} // sprintf('\\x%02x', ord $1)}ge;
    return $text;
}

# The inverse of escape_field; undef for a text no escape_field could make.
sub unescape_field {
    my ($text) = @_;
    return undef if $text =~ /[\x00-\x1f\x7f]/;
    my %named = ("\\" => "\\", 't' => "\t", 'n' => "\n", 'r' => "\r");
    my $plain = '';
    while ($text =~ /\G(?:([^\\]+)|\\([\\tnr])|\\x([0-9a-f]{2})|(.))/gs) {
        return undef if defined $4;
        $plain .= defined $1 ? $1 : defined $2 ? $named{$2} : chr(hex $3);
    }
    return $plain;
}

sub list_path {
    return $ENV{ZOR_MASTERLIST_FILE} if ($ENV{ZOR_MASTERLIST_FILE} // '') ne '';
    my $script_dir = dirname(abs_path($0));
    return dirname($script_dir) . '/data/servers.tsv';
}

sub caller_address {
    my $address = $ENV{REMOTE_ADDR} // '';
    answer(500, "Error: no caller address\n") if $address eq '';
    return $address;
}

# Reads the list file; a missing file is an empty list. Lines that are not
# six well-formed fields are dropped with a warning to the web server's log.
sub read_list {
    my ($path) = @_;
    open my $file, '<', $path or return ();
    binmode $file;
    my @servers;
    while (my $line = <$file>) {
        chomp $line;
        my @fields = split /\t/, $line, -1;
        my ($address, $port, $name, $continent, $version, $time) =
            map { unescape_field($_) } @fields;
        if (@fields != 6 || grep({ !defined } $address, $name, $continent, $version)
            || $port !~ /\A[0-9]{1,5}\z/ || $time !~ /\A[0-9]{1,12}\z/) {
            warn "zor.pl: dropped a malformed line of $path\n";
            next;
        }
        push @servers, { address => $address, port => $port, name => $name,
                         continent => $continent, version => $version, time => $time };
    }
    close $file;
    return @servers;
}

sub format_server {
    my ($server, $last_field) = @_;
    return join("\t", (map { escape_field($server->{$_}) } qw(address port name continent version)),
                $last_field) . "\n";
}

sub write_list {
    my ($path, $servers) = @_;
    my $temp = "$path.tmp.$$";
    my $ok = open my $file, '>', $temp;
    if ($ok) {
        binmode $file;
        $ok = print {$file} map { format_server($_, $_->{time}) } @$servers;
        $ok = $file->sync && $ok;
        $ok = close($file) && $ok;
        $ok = rename($temp, $path) if $ok;
    }
    unless ($ok) {
        my $error = "$!";
        unlink $temp;
        warn "zor.pl: cannot write $path: $error\n";
        answer(500, "Error: cannot write the list\n");
    }
}

# Runs $change on the current, pruned list under the list lock and stores
# the result. $change may refuse through answer(), which leaves the file as
# it was.
sub change_list {
    my ($change) = @_;
    my $path = list_path();
    my $folder = dirname($path);
    make_path($folder) unless -d $folder;
    my $lock;
    unless (open($lock, '>>', "$path.lock") && flock($lock, LOCK_EX)) {
        warn "zor.pl: cannot lock $path.lock: $!\n";
        answer(500, "Error: cannot lock the list\n");
    }
    my $now = time;
    my @servers = grep { $now - $_->{time} <= LIST_WINDOW_SECONDS } read_list($path);
    $change->(\@servers, $now);
    write_list($path, \@servers);
    close $lock;
}

sub register_server {
    my ($params) = @_;
    my $port = $params->{port} // '';
    answer(400, "Error: missing or malformed port\n")
        unless $port =~ /\A[0-9]{1,5}\z/ && $port >= 1 && $port <= 65535;
    $port += 0;
    my $name = $params->{name} // '';
    answer(400, "Error: missing name\n") if $name eq '';
    answer(400, "Error: name too long\n") if length $name > MAX_NAME_BYTES;
    my $version = $params->{version} // '';
    answer(400, "Error: missing or malformed version\n")
        if $version eq '' || length $version > MAX_VERSION_BYTES;
    my $continent = $params->{cont} // '';
    answer(400, "Error: unknown continent\n") unless $CONTINENTS{$continent};
    my $address = caller_address();

    change_list(sub {
        my ($servers, $now) = @_;
        my %entry = (address => $address, port => $port, name => $name,
                     continent => $continent, version => $version, time => $now);
        for my $server (@$servers) {
            next unless $server->{address} eq $address && $server->{port} == $port;
            %$server = %entry;
            return;
        }
        my $own = grep { $_->{address} eq $address } @$servers;
        answer(400, "Error: too many servers from this address\n")
            if $own >= MAX_SERVERS_PER_ADDRESS;
        push @$servers, \%entry;
    });
    answer(200, "Registered\nOk\n");
}

sub unregister_servers {
    my $address = caller_address();
    change_list(sub {
        my ($servers) = @_;
        @$servers = grep { $_->{address} ne $address } @$servers;
    });
    answer(200, "Unregistered\nOk\n");
}

sub list_servers {
    my $now = time;
    my $body = '';
    for my $server (read_list(list_path())) {
        my $age = $now - $server->{time};
        next if $age > LIST_WINDOW_SECONDS;
        $body .= format_server($server, $age < 0 ? 0 : $age);
    }
    answer(200, $body);
}
