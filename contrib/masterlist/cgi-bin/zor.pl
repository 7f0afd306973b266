#!/usr/bin/perl
# Registration script of the master list of lobby servers, run as a CGI
# program. Needs Perl's DBI with DBD::SQLite (Debian libdbd-sqlite3-perl);
# everything else is core Perl.
#
# A lobby server in INET mode calls it with one GET; the query says what to do:
#   ?version=V&action=reg&name=N&port=P&cont=C
#         record or refresh the caller's server, keyed by the caller's
#         address (REMOTE_ADDR) and P; answers "Registered\nOk\n"
#   ?action=unreg&port=P
#         forget the caller's server on port P; answers "Unregistered\nOk\n",
#         also when there was none
#   ?action=unreg
#         the earlier form, without a port: forget every server of the
#         caller's address
#   no action, or ?action=list
#         list the servers renewed in the last 30 minutes; format=text (the
#         default), html (the server browser page) or json; cont=C keeps one
#         continent; sort=name|address|port|continent|version|age and
#         order=asc|desc order it (by default: text and json in order of
#         first registration, the page by name)
# The lobby server counts an answer as success when it holds "\nOk\n"
# anywhere. A refused query answers status 400 and "Error: REASON\n", never
# "Ok". Values are percent-decoded ('+' is a space); unknown parameters are
# ignored, a repeated one is refused. Lists may be cached for a few seconds
# (Cache-Control max-age, which the web server's cache follows); every other
# answer is "no-store".
#
# Text list format: one server a line, six fields separated by single tabs:
#   address  port  name  continent  version  age
# the age being the seconds since the last registration or renewal. Text
# fields are escaped so that no value can add a line or a field: backslash
# as \\, tab as \t, line feed as \n, carriage return as \r, every other byte
# below 0x20 and 0x7F as \xHH (two lower-case hex digits); all other bytes
# pass unchanged.
#
# The list is an SQLite database, $ZOR_MASTERLIST_DB (set by the web
# server's configuration), by default data/servers.sqlite beside this
# script's folder, in WAL mode so that listings never wait for a change.
# One row a registration, keyed by address and port; each change is one
# transaction that first drops the expired rows. A list file of the earlier
# form (the text format above, with the registration time in seconds since
# the epoch as the last field), $ZOR_MASTERLIST_FILE or data/servers.tsv, is
# imported once when present and then renamed to FILE.imported.
use strict;
use warnings;
use DBI qw(:sql_types);
use File::Basename qw(dirname);
use File::Path qw(make_path);
use Cwd qw(abs_path);

# Lobby servers renew their registration every 25 minutes.
use constant LIST_WINDOW_SECONDS => 30 * 60;
# The lobby server's name travels to its clients as a string of at most 255 bytes.
use constant MAX_NAME_BYTES => 255;
# Versions are short tags such as 0.9b.
use constant MAX_VERSION_BYTES => 32;
# Bounds what one caller can add to the list; one host runs only a few lobbies.
use constant MAX_SERVERS_PER_ADDRESS => 32;
# How long a change waits for another one to finish before it gives up.
use constant BUSY_TIMEOUT_MS => 5000;
# How long a list may be served from a cache.
use constant LIST_CACHE_SECONDS => 5;
# How often the server browser page reloads itself.
use constant PAGE_REFRESH_SECONDS => 60;
# Raised whenever the tables change form.
use constant SCHEMA_VERSION => 1;
# The continent codes of the lobby server's usage text, and AM, which the
# example of that text uses; the page shows them in this order.
my @CONTINENT_ORDER = qw(EU SA NA AV AS AM);
my %CONTINENTS = map { $_ => 1 } @CONTINENT_ORDER;
my %FORMATS = (text => 1, html => 1, json => 1);
my %SORT_COLUMNS = map { $_ => 1 } qw(name address port continent version age);
my %ORDERS = (asc => 1, desc => 1);

binmode STDOUT;

main();
exit 0;

sub main {
    my ($params, $refusal) = parse_query($ENV{QUERY_STRING} // '');
    refuse($refusal) if defined $refusal;
    my $action = $params->{action} // '';
    my $run = $action eq '' || $action eq 'list' ? sub { list_servers($params) }
            : $action eq 'reg'                   ? sub { register_server($params) }
            : $action eq 'unreg'                 ? sub { unregister_servers($params) }
            :                                      sub { refuse('unknown action') };
    # A database failure is one line in the web server's log and a 500.
    unless (eval { $run->(); 1 }) {
        my $error = $@ =~ s/\s+\z//r;
        warn "zor.pl: $error\n";
        answer(500, "Error: the list is not available\n");
    }
}

# Writes the CGI header and the body, then ends the program. Options:
# type (default text/plain), cacheable (lists only).
sub answer {
    my ($status, $body, %options) = @_;
    my %reasons = (200 => 'OK', 400 => 'Bad Request', 500 => 'Internal Server Error');
    my $cache = $options{cacheable} ? 'public, max-age=' . LIST_CACHE_SECONDS : 'no-store';
    print "Status: $status $reasons{$status}\n",
          'Content-Type: ', $options{type} // 'text/plain', "\n",
          "Cache-Control: $cache\n",
          "\n", $body;
    exit 0;
}

sub refuse {
    my ($reason) = @_;
    answer(400, "Error: $reason\n");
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

# A port parameter as a number, or a refusal.
sub port_param {
    my ($port) = @_;
    refuse('missing or malformed port')
        unless defined $port && $port =~ /\A[0-9]{1,5}\z/ && $port >= 1 && $port <= 65535;
    return $port + 0;
}

sub data_path {
    my ($variable, $file) = @_;
    return $ENV{$variable} if ($ENV{$variable} // '') ne '';
    return dirname(dirname(abs_path($0))) . "/data/$file";
}

sub caller_address {
    my $address = $ENV{REMOTE_ADDR} // '';
    answer(500, "Error: no caller address\n") if $address eq '';
    return $address;
}

# Runs $work inside one write transaction (BEGIN IMMEDIATE: a change waits
# for the one before it, up to the busy time-out, instead of failing later).
sub in_transaction {
    my ($db, $work) = @_;
    $db->begin_work;
    my @result = eval { $work->() };
    if ($@) {
        my $error = $@;
        eval { $db->rollback };
        die $error;
    }
    $db->commit;
    return wantarray ? @result : $result[0];
}

# Opens the list, creating its tables on first use and importing a list
# file of the earlier form once. Dies on a database failure.
sub open_list {
    my $path = data_path('ZOR_MASTERLIST_DB', 'servers.sqlite');
    # The DSN separates its attributes with ';'.
    die "the database path may not hold ';': $path\n" if $path =~ /;/;
    my $folder = dirname($path);
    make_path($folder) unless -d $folder;
    my $db = DBI->connect("dbi:SQLite:dbname=$path", '', '',
                          { RaiseError => 1, PrintError => 0, AutoCommit => 1,
                            sqlite_use_immediate_transaction => 1 });
    $db->sqlite_busy_timeout(BUSY_TIMEOUT_MS);
    # In WAL mode a commit needs no fsync of the whole file; a power cut may
    # lose the last few changes, never the consistency of the list, and a
    # lost registration comes back with the lobby's next renewal.
    $db->do('PRAGMA synchronous = NORMAL');
    create_tables($db) if $db->selectrow_array('PRAGMA user_version') < SCHEMA_VERSION;
    my $earlier = data_path('ZOR_MASTERLIST_FILE', 'servers.tsv');
    import_earlier_list($db, $earlier) if -e $earlier;
    return $db;
}

sub create_tables {
    my ($db) = @_;
    # Persistent: set once, before the first table exists.
    $db->do('PRAGMA journal_mode = WAL');
    in_transaction($db, sub {
        return if $db->selectrow_array('PRAGMA user_version') >= SCHEMA_VERSION;
        # The rowid keeps the order of first registration; a renewal
        # updates its row in place.
        $db->do(q{
            CREATE TABLE servers (
                address   TEXT    NOT NULL,
                port      INTEGER NOT NULL,
                name      BLOB    NOT NULL,
                continent TEXT    NOT NULL,
                version   BLOB    NOT NULL,
                renewed   INTEGER NOT NULL,
                PRIMARY KEY (address, port)
            )});
        # Expiry and listing select by the time of the last renewal.
        $db->do('CREATE INDEX servers_expiry ON servers (renewed)');
        $db->do('CREATE TABLE imports (path TEXT PRIMARY KEY, imported INTEGER NOT NULL)');
        $db->do('PRAGMA user_version = ' . SCHEMA_VERSION);
    });
}

# Takes the unexpired entries of a list file of the earlier form into the
# database, once: the import is recorded in the same transaction, so a
# second caller that finds the file before it is renamed imports nothing.
sub import_earlier_list {
    my ($db, $path) = @_;
    my $done = sub { $db->selectrow_array('SELECT 1 FROM imports WHERE path = ?', undef, $path) };
    # Only a file that could not be renamed is found again; it costs a read.
    return if $done->();
    my $imported = in_transaction($db, sub {
        return 0 if $done->();
        my $oldest = time - LIST_WINDOW_SECONDS;
        my $insert = $db->prepare(q{
            INSERT INTO servers (address, port, name, continent, version, renewed)
            VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (address, port) DO NOTHING});
        for my $server (read_earlier_list($path)) {
            next if $server->{time} < $oldest;
            bind_server($insert, $server, $server->{time});
            $insert->execute;
        }
        $db->do('INSERT INTO imports (path, imported) VALUES (?, ?)', undef, $path, time);
        return 1;
    });
    rename($path, "$path.imported") or warn "zor.pl: cannot rename $path after its import: $!\n"
        if $imported;
}

# Reads a list file of the earlier form; a missing file is an empty list.
# Lines that are not six well-formed fields are dropped with a warning.
sub read_earlier_list {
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

# Binds the six columns of a server in table order; name and version are
# bytes, kept as they came.
sub bind_server {
    my ($statement, $server, $now) = @_;
    $statement->bind_param(1, $server->{address});
    $statement->bind_param(2, $server->{port}, SQL_INTEGER);
    $statement->bind_param(3, $server->{name}, SQL_BLOB);
    $statement->bind_param(4, $server->{continent});
    $statement->bind_param(5, $server->{version}, SQL_BLOB);
    $statement->bind_param(6, $now, SQL_INTEGER);
}

sub drop_expired {
    my ($db, $now) = @_;
    $db->do('DELETE FROM servers WHERE renewed < ?', undef, $now - LIST_WINDOW_SECONDS);
}

sub register_server {
    my ($params) = @_;
    my $port = port_param($params->{port});
    my $name = $params->{name} // '';
    refuse('missing name') if $name eq '';
    refuse('name too long') if length $name > MAX_NAME_BYTES;
    my $version = $params->{version} // '';
    refuse('missing or malformed version') if $version eq '' || length $version > MAX_VERSION_BYTES;
    my $continent = $params->{cont} // '';
    refuse('unknown continent') unless $CONTINENTS{$continent};
    my %server = (address => caller_address(), port => $port, name => $name,
                  continent => $continent, version => $version);

    my $db = open_list();
    my $now = time;
    # One statement: a new entry only while the address is below its bound,
    # a renewal of an existing one always.
    my $upsert = $db->prepare(q{
        INSERT INTO servers (address, port, name, continent, version, renewed)
        SELECT ?1, ?2, ?3, ?4, ?5, ?6
        WHERE (SELECT count(*) FROM servers WHERE address = ?1) < ?7
           OR EXISTS (SELECT 1 FROM servers WHERE address = ?1 AND port = ?2)
        ON CONFLICT (address, port) DO UPDATE SET
            name = excluded.name, continent = excluded.continent,
            version = excluded.version, renewed = excluded.renewed});
    my $stored = in_transaction($db, sub {
        drop_expired($db, $now);
        bind_server($upsert, \%server, $now);
        $upsert->bind_param(7, MAX_SERVERS_PER_ADDRESS, SQL_INTEGER);
        return $upsert->execute > 0;
    });
    $db->disconnect;
    refuse('too many servers from this address') unless $stored;
    answer(200, "Registered\nOk\n");
}

sub unregister_servers {
    my ($params) = @_;
    my $port = exists $params->{port} ? port_param($params->{port}) : undef;
    my $address = caller_address();
    my $db = open_list();
    in_transaction($db, sub {
        drop_expired($db, time);
        if (defined $port) {
            $db->do('DELETE FROM servers WHERE address = ? AND port = ?', undef, $address, $port);
        } else {
            $db->do('DELETE FROM servers WHERE address = ?', undef, $address);
        }
    });
    $db->disconnect;
    answer(200, "Unregistered\nOk\n");
}

# The listed servers (hash refs with an age), in order of first registration.
sub listed_servers {
    my ($now) = @_;
    my $db = open_list();
    my $rows = $db->selectall_arrayref(q{
        SELECT address, port, name, continent, version, renewed FROM servers
        WHERE renewed >= ? ORDER BY rowid}, { Slice => {} }, $now - LIST_WINDOW_SECONDS);
    $db->disconnect;
    $_->{age} = $_->{renewed} > $now ? 0 : $now - $_->{renewed} for @$rows;
    return @$rows;
}

# What a list request asks for: format, continent filter, sort and order.
sub list_view {
    my ($params) = @_;
    my %view = (format => $params->{format} // 'text', cont => $params->{cont},
                sort => $params->{sort}, order => $params->{order} // 'asc');
    refuse('unknown format') unless $FORMATS{$view{format}};
    refuse('unknown continent') if defined $view{cont} && !$CONTINENTS{$view{cont}};
    refuse('unknown sort column') if defined $view{sort} && !$SORT_COLUMNS{$view{sort}};
    refuse('unknown order') unless $ORDERS{$view{order}};
    $view{sort} //= 'name' if $view{format} eq 'html';
    return \%view;
}

# The servers of the view's continent in the view's order.
sub arrange {
    my ($view, @servers) = @_;
    @servers = grep { $_->{continent} eq $view->{cont} } @servers if defined $view->{cont};
    my $column = $view->{sort} // return @servers;
    my $numeric = $column eq 'port' || $column eq 'age';
    my $compare = $numeric ? sub { $_[0]{$column} <=> $_[1]{$column} }
                           : sub { lc $_[0]{$column} cmp lc $_[1]{$column} };
    @servers = sort { $compare->($a, $b) || $a->{address} cmp $b->{address} || $a->{port} <=> $b->{port} }
               @servers;
    return $view->{order} eq 'desc' ? reverse @servers : @servers;
}

sub list_servers {
    my ($params) = @_;
    my $view = list_view($params);
    my $now = time;
    my @all = listed_servers($now);
    my @shown = arrange($view, @all);
    if ($view->{format} eq 'json') {
        answer(200, list_json($now, \@shown, \@all), type => 'application/json', cacheable => 1);
    } elsif ($view->{format} eq 'html') {
        answer(200, list_page($now, $view, \@shown, \@all), type => 'text/html; charset=utf-8',
               cacheable => 1);
    }
    my $body = join '', map {
        join("\t", (map { escape_field($_) } @$_{qw(address port name continent version)}), $_->{age}) . "\n"
    } @shown;
    answer(200, $body, cacheable => 1);
}

# Bytes as characters for the page and JSON: UTF-8 where it is valid,
# U+FFFD for each byte that is not.
sub as_characters {
    my ($bytes) = @_;
    require Encode;
    return Encode::decode('UTF-8', $bytes, Encode::FB_DEFAULT());
}

sub continent_counts {
    my ($servers) = @_;
    my %counts = map { $_ => 0 } @CONTINENT_ORDER;
    $counts{$_->{continent}}++ for @$servers;
    return \%counts;
}

sub list_json {
    my ($now, $shown, $all) = @_;
    require JSON::PP;
    my $document = {
        generated => $now + 0,
        window_seconds => LIST_WINDOW_SECONDS,
        total => scalar @$all,
        continents => continent_counts($all),
        servers => [map { {
            address => $_->{address}, port => $_->{port} + 0,
            name => as_characters($_->{name}), continent => $_->{continent},
            version => as_characters($_->{version}),
            renewed => $_->{renewed} + 0, age => $_->{age} + 0,
        } } @$shown],
    };
    return JSON::PP->new->utf8->canonical->encode($document);
}

sub html_escape {
    my ($text) = @_;
    my %entities = ('&' => '&amp;', '<' => '&lt;', '>' => '&gt;', '"' => '&quot;', "'" => '&#39;');
    $text =~ s/([&<>"'])/$entities{$1}/g;
    return $text;
}

# A stored value as page text: control bytes shown as their text-list
# escapes, the rest decoded, then escaped for HTML.
sub page_text {
    my ($bytes) = @_;
    return html_escape(as_characters(escape_field($bytes)));
}

sub age_text {
    my ($seconds) = @_;
    return $seconds < 60 ? "${seconds} s ago" : int($seconds / 60) . ' min ago';
}

# The page's own address with the given view; every value is one of the
# script's fixed words, escaped all the same.
sub page_link {
    my (%view) = @_;
    my $query = '?action=list&format=html';
    $query .= "&$_=$view{$_}" for grep { defined $view{$_} } qw(cont sort order);
    return html_escape($query);
}

sub list_page {
    my ($now, $view, $shown, $all) = @_;
    my $counts = continent_counts($all);
    my @columns = ([name => 'Name'], [address => 'Address'], [port => 'Port'],
                   [continent => 'Continent'], [version => 'Version'], [age => 'Renewed']);
    my %kept = (sort => $view->{sort}, order => $view->{order});

    my @filters = (page_filter('All', scalar @$all, !defined $view->{cont}, %kept));
    push @filters, map { page_filter($_, $counts->{$_}, ($view->{cont} // '') eq $_, %kept, cont => $_) }
                   @CONTINENT_ORDER;

    # Each column title links to the page sorted by it, the current column
    # the other way round.
    my (@titles, @sort_links);
    for my $column (@columns) {
        my ($key, $title) = @$column;
        my $current = $view->{sort} eq $key;
        my $order = $current && $view->{order} eq 'asc' ? 'desc' : 'asc';
        my $mark = !$current ? '' : $view->{order} eq 'asc' ? ' &#9650;' : ' &#9660;';
        my $sorted = !$current ? '' : $view->{order} eq 'asc' ? ' aria-sort="ascending"' : ' aria-sort="descending"';
        my $link = qq{<a href="} . page_link(cont => $view->{cont}, sort => $key, order => $order) . qq{">$title</a>$mark};
        push @titles, qq{<th scope="col"$sorted>$link</th>};
        push @sort_links, $link;
    }
    my $head = join '', @titles;
    # Phones show no table head; they get the same links in a line.
    my $sort_nav = join ' ', @sort_links;

    my $rows = join '', map {
        my $server = $_;
        '<tr>' . join('', map {
            my ($key, $title) = @$_;
            my $value = $key eq 'age' ? html_escape(age_text($server->{age})) : page_text($server->{$key});
            qq{<td data-label="$title" class="$key">$value</td>};
        } @columns) . "</tr>\n";
    } @$shown;
    $rows = '<tr><td colspan="6" class="empty">No server is listed.</td></tr>' if $rows eq '';

    my @time = gmtime $now;
    my $updated = sprintf('%04d-%02d-%02d %02d:%02d:%02d UTC', $time[5] + 1900, $time[4] + 1, @time[3, 2, 1, 0]);
    my $minutes = LIST_WINDOW_SECONDS / 60;
    my $shown_count = @$shown;
    my $filters = join ' ', @filters;
    my $refresh = PAGE_REFRESH_SECONDS;
    my $page = <<"PAGE";
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="refresh" content="$refresh">
<title>Lobby servers ($shown_count)</title>
<style>
body { font-family: sans-serif; margin: 1em; color: #222; background: #fafafa; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
p { margin: .3em 0; }
nav { margin: .6em 0; line-height: 2; }
nav a { padding: .2em .5em; border: 1px solid #bbb; border-radius: .3em; text-decoration: none; white-space: nowrap; }
nav a.current { background: #246; color: #fff; border-color: #246; }
nav.sort { display: none; }
table { border-collapse: collapse; width: 100%; background: #fff; }
th, td { padding: .35em .6em; border-bottom: 1px solid #ddd; text-align: left; }
th { background: #eee; white-space: nowrap; }
th a { color: inherit; }
td.name { font-weight: bold; overflow-wrap: anywhere; }
td.port, td.age { white-space: nowrap; }
td.empty { text-align: center; color: #666; }
footer { margin-top: 1em; font-size: .9em; color: #555; }
\@media (max-width: 40em) {
  thead { display: none; }
  nav.sort { display: block; }
  table, tbody, tr, td { display: block; width: auto; }
  tr { border: 1px solid #ccc; border-radius: .3em; margin: .5em 0; padding: .3em; }
  td { border: none; padding: .15em .3em; }
  td::before { content: attr(data-label) ": "; font-weight: normal; color: #666; }
  td.empty::before { content: none; }
}
</style>
</head>
<body>
<h1>Lobby servers</h1>
<p>$shown_count shown of @{[scalar @$all]} servers renewed in the last $minutes minutes. Updated $updated; the page reloads every minute.</p>
<nav>Continent: $filters</nav>
<nav class="sort">Sort by: $sort_nav</nav>
<table>
<thead><tr>$head</tr></thead>
<tbody>
$rows</tbody>
</table>
<footer>The same list for tools: <a href="?action=list&amp;format=json">JSON</a>, <a href="?action=list">text</a>.</footer>
</body>
</html>
PAGE
    require Encode;
    return Encode::encode('UTF-8', $page);
}

sub page_filter {
    my ($label, $count, $current, %view) = @_;
    my $class = $current ? ' class="current"' : '';
    my $href = page_link(%view);
    return qq{<a$class href="$href">} . html_escape($label) . " ($count)</a>";
}
