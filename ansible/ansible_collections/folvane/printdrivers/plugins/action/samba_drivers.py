# -*- coding: utf-8 -*-
"""The samba_drivers module, run in the controller's own process.

A module proper is shipped to its target as a file holding its arguments (AnsiballZ, in
~/.ansible/tmp unless pipelining is on), so the password would sit on a disk for the task's
length. Here the arguments stay in this process's memory, and the setup gets them through a
memory file. The server is reached over the network from the controller either way, so the
host's own connection is never used.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

from ansible.errors import AnsibleError
from ansible.plugins.action import ActionBase
from ansible_collections.folvane.printdrivers.plugins.module_utils.samba_fleet import (
    ARGUMENT_SPEC, install_folder)


class ActionModule(ActionBase):

    TRANSFERS_FILES = False
    _requires_connection = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        task_vars = task_vars or {}
        _, params = self.validate_argument_spec(argument_spec=ARGUMENT_SPEC)
        folder = params.get('folder')
        if folder and not os.path.isabs(folder):
            # As a copy task finds its src: the role's or the playbook's files/, then beside
            # the playbook; the shell's directory says nothing about where the play lives.
            try:
                params['folder'] = self._find_needle('files', folder)
            except AnsibleError:
                result.update(failed=True, changed=False,
                              msg="The driver folder '%s' was found neither in files/ nor "
                                  "beside the playbook." % folder)
                return result
        if params.get('server') is None:
            params['server'] = task_vars.get('ansible_host') or task_vars['inventory_hostname']
        outcome = install_folder(params, check_mode=bool(self._task.check_mode),
                                 diff=bool(self._task.diff),
                                 inventory_host=task_vars.get('inventory_hostname'))
        result.update(outcome)
        return result
