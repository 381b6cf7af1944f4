#!/usr/bin/env bash
# Starts a private Dovecot (POP3, POP3S, IMAP, IMAPS, SASL for Postfix) and a private Postfix
# (SMTP with STARTTLS and AUTH) on 127.0.0.1, for the mail components' tests.
#   test_mail_servers.sh start DIR POP3_PORT POP3S_PORT AUTH_PORT SMTP_PORT IMAP_PORT IMAPS_PORT \
#     INTROSPECTION_PORT "OAUTH_MECHANISMS" ['PASSWORD']
#   test_mail_servers.sh stop DIR
# Everything lives in DIR: certificates (DIR/ca.crt is the CA to trust), configurations,
# queue, mailboxes (DIR/mail/USER/Maildir), logs. Users: bob@parlix.test and
# ann@parlix.test, password "secret-pw", or an OAuth 2.0 access token by the SASL mechanisms
# OAUTH_MECHANISMS ("xoauth2 oauthbearer", or one of them), which Dovecot's oauth2 passdb
# asks about at http://127.0.0.1:INTROSPECTION_PORT/introspect (RFC 7662, by POST). PASSWORD is
# how Dovecot keeps the password, "{PLAIN}secret-pw" unless given ("{CRYPT}" and a crypt(3) hash
# of it, say). Postfix takes mail only for parlix.test, relays
# nothing, delivers nothing off the machine and looks nothing up in DNS.
# The daemons' process ids are kept in DIR/*.pid; stop ends exactly those processes.
set -euo pipefail

command=$1
dir=$2

stop() {
  local pids=()
  for f in "$dir"/dovecot.pid "$dir"/postfix.pid; do
    [ -s "$f" ] && pids+=("$(cat "$f")")
    rm -f "$f"
  done
  [ ${#pids[@]} -eq 0 ] && return 0
  kill "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 100); do
    local alive=""
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=yes; done
    [ -z "$alive" ] && return 0
    sleep 0.1
  done
  kill -9 "${pids[@]}" 2>/dev/null || true
}

if [ "$command" = stop ]; then
  stop
  exit 0
fi

pop3=$3 pop3s=$4 auth=$5 smtp=$6 imap=$7 imaps=$8 introspection=$9 oauth_mechanisms=${10}
password=${11:-'{PLAIN}secret-pw'}
rm -rf "$dir"
mkdir -p "$dir"
chmod 755 "$dir"

# A CA of the test's own and a server certificate for 127.0.0.1 and localhost.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=parlix test CA" \
  -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$dir/san.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
  -CAcreateserial -days 2 -extfile "$dir/san.ext" -out "$dir/server.crt" 2>/dev/null
chmod 644 "$dir/server.key"

# Mailboxes, written by Postfix's virtual agent and read by Dovecot, as nobody.
for user in bob ann; do
  mkdir -p "$dir/mail/$user/Maildir"/{new,cur,tmp}
done
chown -R nobody:nogroup "$dir/mail"

# Dovecot
mkdir -p "$dir/dovecot/run" "$dir/dovecot/state"
printf 'bob@parlix.test:%s\nann@parlix.test:%s\n' "$password" "$password" >"$dir/dovecot/users"
cat >"$dir/dovecot/dovecot.conf" <<CONF
base_dir = $dir/dovecot/run
state_dir = $dir/dovecot/state
log_path = $dir/dovecot.log
protocols = pop3 imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <$dir/server.crt
ssl_key = <$dir/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_mechanisms = plain login $oauth_mechanisms
auth_failure_delay = 0
first_valid_uid = 1
default_internal_user = dovecot
default_login_user = dovenull
mail_location = maildir:$dir/mail/%n/Maildir
passdb {
  driver = passwd-file
  mechanisms = plain login
  args = scheme=PLAIN $dir/dovecot/users
}
passdb {
  driver = oauth2
  mechanisms = $oauth_mechanisms
  args = $dir/dovecot/oauth2.conf.ext
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$dir/mail/%n
}
service pop3-login {
  inet_listener pop3 {
    port = $pop3
  }
  inet_listener pop3s {
    port = $pop3s
    ssl = yes
  }
}
service auth {
  inet_listener {
    address = 127.0.0.1
    port = $auth
  }
}
# No growing delay for the logins that follow a failed one from the same address.
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service imap-login {
  inet_listener imap {
    port = $imap
  }
  inet_listener imaps {
    port = $imaps
    ssl = yes
  }
}
CONF
cat >"$dir/dovecot/oauth2.conf.ext" <<CONF
introspection_mode = post
introspection_url = http://127.0.0.1:$introspection/introspect
username_attribute = username
active_attribute = active
active_value = true
timeout_msecs = 10000
CONF
dovecot -F -c "$dir/dovecot/dovecot.conf" >>"$dir/dovecot.log" 2>&1 &
echo $! >"$dir/dovecot.pid"

# Postfix
mkdir -p "$dir/postfix/conf" "$dir/postfix/queue" "$dir/postfix/data"
chown postfix "$dir/postfix/data"
printf 'bob@parlix.test bob/Maildir/\nann@parlix.test ann/Maildir/\n' >"$dir/postfix/conf/mailboxes"
cat >"$dir/postfix/conf/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $dir/postfix/queue
data_directory = $dir/postfix/data
mail_owner = postfix
setgid_group = postdrop
maillog_file = $dir/postfix.log
maillog_file_prefixes = $dir
myhostname = mx.parlix.test
mydomain = parlix.test
myorigin = parlix.test
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.1/32
# Nothing leaves the machine, nothing is looked up in DNS.
smtp_dns_support_level = disabled
default_transport = error:nothing is delivered off this machine
relay_transport = error:nothing is relayed
local_transport = error:no local delivery
smtpd_relay_restrictions = reject_unauth_destination
alias_maps =
alias_database =
smtpd_peername_lookup = no
notify_classes =
virtual_mailbox_domains = parlix.test
virtual_mailbox_base = $dir/mail
virtual_mailbox_maps = texthash:$dir/postfix/conf/mailboxes
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
virtual_minimum_uid = 1
smtpd_tls_security_level = may
smtpd_tls_cert_file = $dir/server.crt
smtpd_tls_key_file = $dir/server.key
smtpd_tls_auth_only = yes
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = inet:127.0.0.1:$auth
CONF
cat >"$dir/postfix/conf/master.cf" <<CONF
127.0.0.1:$smtp inet n - n - - smtpd
cleanup   unix n - n - 0 cleanup
qmgr      unix n - n 300 1 qmgr
tlsmgr    unix - - n 1000? 1 tlsmgr
rewrite   unix - - n - - trivial-rewrite
bounce    unix - - n - 0 bounce
defer     unix - - n - 0 bounce
trace     unix - - n - 0 bounce
verify    unix - - n - 1 verify
proxymap  unix - - n - - proxymap
error     unix - - n - - error
retry     unix - - n - - error
discard   unix - - n - - discard
virtual   unix - n n - - virtual
anvil     unix - - n - 1 anvil
scache    unix - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
CONF
# Postfix's master goes to the background; its process id is in its own pid file.
postfix -c "$dir/postfix/conf" start >>"$dir/postfix.out" 2>&1 || true
for _ in $(seq 100); do
  [ -s "$dir/postfix/queue/pid/master.pid" ] && break
  sleep 0.1
done
if [ -s "$dir/postfix/queue/pid/master.pid" ]; then
  tr -d ' ' <"$dir/postfix/queue/pid/master.pid" >"$dir/postfix.pid"
fi

# Both are up once every port accepts.
for port in "$pop3" "$pop3s" "$auth" "$smtp" "$imap" "$imaps"; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "test_mail_servers.sh: nothing listens on 127.0.0.1:$port; see $dir/*.log" >&2
    stop
    exit 1
  fi
done
