#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: samba_drivers
short_description: Install a Folvane printer driver folder on a Samba print server
version_added: "1.0.0"
description:
  - Installs one Folvane driver folder (its C(PS*.*) files and one PPD per printer model) on one
    Samba print server per host, as C(folvane-setup) does on Linux with C(WINSHIM_SPOOLER=samba).
    The earlier drivers whose names begin with C(Kaldoran) or C(TAVIMOR) are removed, the files
    go to the server's C([print$]) share and one driver is registered per PPD.
  - Runs on the controller, in Ansible's own process (an action plugin), and reaches the server
    over the network; the host's own connection is not used. The host names the server.
  - The folder is checked with C(folvane-check) first. A folder with an error, or with a name the
    Samba server cannot take (C(samba-refuses)), fails the host with the checker's findings and
    nothing is sent to the server.
  - Each host's run has a staging folder of its own (a copy of the folder with the setup, and the
    stand-in machine's root), removed at its end, so hosts run in parallel with C(-f N).
  - Hosts that reach one server (the same address and port after resolution) are run on one
    at a time, under a lock for the server in the controller's temporary folder; the later one
    finds the server as the earlier left it.
  - The staging folder is made in C(TMPDIR); one whose path Windows-1252 cannot spell fails the
    host before anything is sent, since the setup finds its files from that path.
  - The credentials reach the setup and C(rpcclient) through a memory file that no disk holds,
    never through a command line or an environment variable. The module itself reads the
    server (the drivers its printers use, the bytes of the registered files) through Samba's
    Python bindings, with the credentials in Ansible's own memory.
  - The module predicts first. A server that already holds what the folder would leave is not
    touched (the setup is not run) and the host is ok.
  - The verdict is what the server holds after the run, read back; the host fails, saying what
    differs, when an earlier C(Kaldoran)/C(TAVIMOR) driver is still there and no printer uses
    it, a driver of the folder is not registered with the folder's files and bytes, a printer
    names a driver the run removed, or a removal failed for another reason than a printer
    using the driver. A driver the server refused to remove because a printer uses it is kept
    and reported as a warning; so is one whose name Windows-1252 cannot spell, which the setup
    cannot name.
  - A server whose driver listing cannot be trusted (it refuses a listing addressed to the
    address reached, as behind a relay, a port forward or NAT, or lists nothing while holding
    drivers) fails the host before anything is sent.
  - The server's drivers are listed with C(rpcclient) in UTF-8, which writes nothing on the
    server, so a read-only C([print$]) can be checked.
  - C(folvane-check) is taken from beside the setup's real path, else from PATH.
  - Samba's file binding takes no port, so the files of a server on a port other than 445 are
    read with C(smbclient) from PATH, logged on from the same memory file.
version_added_collection: folvane.printdrivers
author:
  - Folvane project
options:
  folder:
    description:
      - The driver folder on the controller.
      - A relative path is found as Ansible's action plugins find C(src) (the role's or the
        playbook's C(files/), then beside the playbook), never against the shell's directory.
    type: path
    required: true
  setup:
    description:
      - The Linux C(folvane-setup) to run.
      - Default C(/usr/lib/folvane/folvane-setup) when it exists, else C(folvane-setup) on PATH.
    type: path
  server:
    description:
      - The print server, C(HOST) or C(HOST:PORT); a host name, an IPv4 address or a bracketed
        IPv6 address.
      - Default the host's C(ansible_host), else its inventory name.
    type: str
  username:
    description: The account on the server, one that may add drivers and write to C([print$]).
    type: str
  password:
    description: Its password. Keep it in Ansible Vault.
    type: str
  domain:
    description: The account's domain or workgroup.
    type: str
  client_conf:
    description:
      - A client C(smb.conf) read by Samba's clients on the controller, e.g. one with
        C(client smb encrypt = required).
    type: path
  printers:
    description:
      - Print queues (the server's printers, by share name) pointed at the drivers, each queue
        mapped to a model name, the driver one of the folder's PPDs registers (its
        C(*NickName)), as C(setdriver) in C(rpcclient) or C(Set-Printer -DriverName) would.
      - A queue the server does not have, or a model the folder does not hold, fails the host
        before anything is sent; the message names the host and each such queue and model.
        Queue names and models are taken equal whatever their letter case (A-Z), as Samba
        takes them.
      - A mapping (a dict), given as it is or by a template, one mapping a host, as the example
        playbook takes the host's variable C(printer_drivers).
      - The queues are pointed after the drivers are installed (and not after a failed run),
        then read back; a queue that does not name its model then fails the host. A queue
        already naming its model is not touched, so a second run is ok.
      - An earlier C(Kaldoran)/C(TAVIMOR) driver that only a queue pointed elsewhere used is
        kept by the run (it was in use while the drivers were installed), with its warning,
        and removed by the next run.
    type: raw
requirements:
  - folvane-setup and folvane-check (Linux build)
  - rpcclient (Debian smbclient)
  - Samba's Python bindings for the Python Ansible runs under (Debian python3-samba)
  - smbclient, for a server on a port other than 445 (Debian smbclient)
notes:
  - Check mode sends nothing to the server and changes nothing; it lists the server's drivers,
    the bytes of their files and the drivers its printers use, and predicts what a run would
    remove, keep and register.
  - With C(--diff) the server's drivers before and after (predicted in check mode) are shown,
    each with its files and the start of their SHA-256.
  - C(changed) compares the server's drivers before and after the run, their names, versions,
    files and the files' bytes, so a second run of the same folder reports ok. A queue of
    C(printers) whose driver was set changes the host too.
  - With C(--diff) and C(printers), the queues are shown as well, each with the driver it names
    before and after (predicted in check mode).
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
'''

EXAMPLES = r'''
- name: Install the Kaldoran drivers on every print server
  folvane.printdrivers.samba_drivers:
    folder: /srv/drivers/kaldoran-3.2
    setup: /usr/lib/folvane/folvane-setup
    server: "{{ ansible_host | default(inventory_hostname) }}:{{ smb_port | default(445) }}"
    username: "{{ smb_user }}"
    password: "{{ vault_smb_passwords[inventory_hostname] }}"
    domain: WORKGROUP

- name: Require encryption from the servers
  folvane.printdrivers.samba_drivers:
    folder: /srv/drivers/kaldoran-3.2
    client_conf: /etc/folvane/smb-encrypt.conf
    username: printadmin
    password: "{{ vault_smb_passwords[inventory_hostname] }}"

- name: Install the drivers and point two print queues at their models
  folvane.printdrivers.samba_drivers:
    folder: /srv/drivers/kaldoran-3.2
    username: printadmin
    password: "{{ vault_smb_passwords[inventory_hostname] }}"
    printers:
      floor2: Kaldoran 2400 PS
      reception: TAVIMOR Proof 12 PS
'''

RETURN = r'''
removed:
  description: The earlier drivers the setup deleted, in order (in check mode, those it would).
  returned: always
  type: list
  elements: str
  sample: ["Kaldoran 2400 PS"]
kept:
  description: The earlier drivers whose deletion the server refused, each with the Windows code
    and text; each is also a warning.
  returned: always
  type: list
  elements: dict
  sample: [{"name": "Kaldoran 3100 Color PS v2", "code": 3001,
            "text": "The specified printer driver is currently in use."}]
registered:
  description: The drivers registered, in order, each with its three files (in check mode, those
    it would register).
  returned: always
  type: list
  elements: dict
  sample: [{"name": "Kaldoran 2400 PS", "driver": "PSCRIPT.DLL", "data": "K2400.PPD",
            "config": "PSCRPTUI.DLL"}]
pointed:
  description: The queues of the option printers whose driver the run set (in check mode,
    would set), each with the driver it named before and the model it names after; a queue
    already naming its model is not listed.
  returned: when printers is given and the queues were read
  type: list
  elements: dict
  sample: [{"queue": "floor2", "before": "Kaldoran 2400 PS v1", "after": "Kaldoran 2400 PS"}]
drivers:
  description: The names of the drivers the server holds after the run (in check mode, would
    hold), sorted.
  returned: when the server could be listed (never on a failure before or after the run
    where it could not)
  type: list
  elements: str
  sample: ["Kaldoran 2400 PS", "Other Vendor PS"]
restored:
  description: On a failed run, the earlier drivers it had deleted and registered again from
    the server's own copies before it ended (a file shared by name that the run had already
    replaced, such as PSCRIPT.DLL, keeps its new bytes).
  returned: failure, when the setup wrote its report
  type: list
  elements: str
  sample: ["Kaldoran Old PS"]
lost:
  description: On a failed run, the drivers the server held before and not after; on an
    interrupted one, those the setup's report says it could not put back.
  returned: failure, when the server could be listed after it or an interrupted setup wrote its
    report
  type: list
  elements: str
  sample: ["Kaldoran 2400 PS"]
findings:
  description: The problems C(folvane-check) found in the folder, one line each.
  returned: when the folder was checked
  type: list
  elements: str
  sample: ["/srv/drivers/K7000.PPD: warning: ... [samba-refuses]"]
msg:
  description: On a failure, why, with the driver the run stopped at, the box's text and the
    cause behind it.
  returned: failure
  type: str
  sample: 'Setup failed on printsrv2 (printsrv2:4450) at "Kaldoran 2400 PS": The file exists.
    (AddPrinterDriverA: //printsrv2:4450/print$/x64/PSCRIPT.DLL: EEXIST (File exists) -> 80)'
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.folvane.printdrivers.plugins.module_utils.samba_fleet import (
    ARGUMENT_SPEC, install_folder)


def main():
    # Reached only when the action plugin is not: Ansible runs the action plugin of the same
    # name in its place. Without an inventory here, the server must be named.
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True)
    if module.params['server'] is None:
        module.fail_json(msg="The option server is needed when the module runs on its own.")
    result = install_folder(module.params, module.check_mode, module._diff)
    for warning in result.pop('warnings', []):
        module.warn(warning)
    if result.pop('failed', False):
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
