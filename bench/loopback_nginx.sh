# Sourced by the download benchmarks: serves $work/www with nginx on a free
# loopback port. Needs work (with www/ and tmp/ in it) and nginx_bin set;
# sets port and nginx_pid (the caller stops it on exit). With access_log set,
# nginx writes there a line per request: status, body bytes sent and URI.
start_nginx() {
  local port=$1 logging="access_log off;"
  [ -z "${access_log:-}" ] || logging="log_format moved '\$status \$body_bytes_sent \$request_uri'; access_log $access_log moved;"
  cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 64; }
http {
  $logging
  sendfile on;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
  "$nginx_bin" -p "$work/" -e "$work/error.log" -c "$work/nginx.conf" >/dev/null 2>&1 &
  nginx_pid=$!
  for _ in $(seq 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/"; then return 0; fi
    if ! kill -0 "$nginx_pid" 2>/dev/null; then nginx_pid=; return 1; fi
    sleep 0.05
  done
  return 1
}
port=
for _ in $(seq 10); do
  candidate=$((20000 + RANDOM % 40000))
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "could not start nginx" >&2; cat "$work/error.log" >&2; exit 1; }
