// libssh, loaded when the first tunnel or jump host connects (see
// platform/lazy_import.inc).
#include "platform/lazy_import.inc"

lazy_library libssh, "libssh.so.4"
lazy_function libssh, ssh_channel_cancel_forward
lazy_function libssh, ssh_channel_free
lazy_function libssh, ssh_channel_is_closed
lazy_function libssh, ssh_channel_is_eof
lazy_function libssh, ssh_channel_listen_forward
lazy_function libssh, ssh_channel_new
lazy_function libssh, ssh_channel_open_forward
lazy_function libssh, ssh_channel_open_forward_port
lazy_function libssh, ssh_channel_read_nonblocking
lazy_function libssh, ssh_channel_send_eof
lazy_function libssh, ssh_channel_write
lazy_function libssh, ssh_connect
lazy_function libssh, ssh_disconnect
lazy_function libssh, ssh_event_add_session
lazy_function libssh, ssh_event_dopoll
lazy_function libssh, ssh_event_free
lazy_function libssh, ssh_event_new
lazy_function libssh, ssh_event_remove_session
lazy_function libssh, ssh_free
lazy_function libssh, ssh_get_error
lazy_function libssh, ssh_get_fd
lazy_function libssh, ssh_get_poll_flags
lazy_function libssh, ssh_get_status
lazy_function libssh, ssh_is_blocking
lazy_function libssh, ssh_is_connected
lazy_function libssh, ssh_key_free
lazy_function libssh, ssh_new
lazy_function libssh, ssh_options_set
lazy_function libssh, ssh_pki_import_privkey_base64
lazy_function libssh, ssh_session_is_known_server
lazy_function libssh, ssh_session_update_known_hosts
lazy_function libssh, ssh_set_blocking
lazy_function libssh, ssh_userauth_password
lazy_function libssh, ssh_userauth_publickey
lazy_library_end libssh
