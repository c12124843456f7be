# The seconds the longest ctest entries took on a 2-core machine (a cold `.ci/run` under
# `taskset -c 0,1`, six tests at a time), as their COST. ctest starts entries in descending
# cost; on a fresh clone it has no timings of its own yet and would start them in their order,
# so a long entry numbered late would finish alone at the end. Re-measure after a change that
# makes an entry here much shorter or another one long (CTestCostData.txt of such a run); a
# renamed entry must be renamed here too, or it starts in its turn again.
# Read both when CMake configures (the entries added with add_test) and when ctest lists the
# cases of a GoogleTest executable (QuillmarBuild.cmake's quillmar_add_tests).
set(QUILLMAR_TEST_COSTS
  quillmar_companion_e2e_tests 141
  quillmar_companion_intake_tests_apart 116
  quillmar_runtime_sandbox_showcase_tests 95
  quillmar_companion_e2e_tests_apart4 70
  quillmar_companion_program_tests 64
  quillmar_companion_intake_tests 44
  quillmar_companion_intake_tests_apart2 37
  quillmar_companion_e2e_tests_apart2 35
  PodmanSandboxImages.buildsTheBaseThenBakesAndStampsARecipeAndFallsBackForAFailingOne 33
  PodmanFinishTest.eachOutcomeFinishesTheWorkerOrKeepsItInPlace 28
  RemoteSpawnOnPodmanTest.TheWorkerImageIsBuiltThereAndTheShimRegistersThroughTheTunnel 27
  RemoteSpawnOnPodmanTest.AnAutomationRunsWorkerStartsOnTheHostAndItsRegistrationAnswersTheDispatch 27
  quillmar_companion_tag_tests 23
  RealAgent.PauseAndResumeMidTurnThenTheTurnCompletes 23
  MoveExecutorTest.MaterializingOnAHostClonesShipsRealEntriesOnlyAndFetchesTheSecondTime 21
  GeminiHookAgent.ApprovedShellCallRuns 21
  GeminiCLI.WholeTurnThroughThePermissionRequestAndTheFolderComesBack 21
  GeminiCLI.RejectingCancelsAndNoFileAppears 21
  TagScripts.TaggedCallsThatCannotBeAskedAreDenied 19
  HandoffAgentsTest.aClaudeWorkerSwitchedToCodexAnswersThroughCodexInTheSameFolder 18
  GeminiHookAgent.ADetachedGatewayBlocksTheCall 18
  OpenCodeAdapterTest.ApprovalsAreAnsweredOnceOrRejected 18
  OpenCodeAdapterTest.KilledServerWhileAnApprovalWaitsIsACrashAndTheRulesComeBack 18
  TagScripts.TaggedCallsAreDecidedByTheGateway 18
  PiAdapterTest.PromptRunsOnStandardInputAndItsAnswerEndsTheTask 18
  TagRuntimeClaude.ATaggedSessionIsAskedDecidedAndFinished 17
  JanitorTest.theReaperKeepsWhatIsOwnedMadeParkedOrTornDownAndWaitsOutTheGrace 17
  quillmar_runtimeviews_tests 17
  quillmar_companion_tag_tests_apart 17
  ShimImage.BuildsOverTheBaseAndInstallsWithTheStandIns 16
  quillmar_discovery_tests 16
  PodmanRestylerTest.ThrowawayContainersListTheTemplatesAndRenderOverTheMountedOutbox 16
  quillmar_companion_e2e_tests_apart3 16
  OpenCodeAdapterTest.QueuedPromptsAreDeliveredInOrderOnceTheSessionOpens 16
  OpenCodeAdapterTest.StopCommandAbortsTheTurnAndTheNextPromptIsAnswered 15
  GeminiHookAgent.RejectedShellCallIsBlocked 15
  quillmar_companion_pairing_tests 14
  RemotePodmanTest.WorkerImageIsBuiltOnTheHostOncePerVersion 14
  PiAdapterTest.PromptsThatLookLikeOptionsOrFilesArePlainText 14
  ShimImage.ABoxOnTheBoxNetworkRegistersWithTheLoopbackGateway 14
  MoveExecutorTest.MaterializeByTransportNoneAWorktreeAndThePool 13
  TagClaude.TheGatewayDecidesInATaggedFolder 13
  ComposedRestyleTest.APhonesRerenderRunsInTheCasesWorkerContainerAndRelistsTheOutboxes 13
  PodmanSweepTest.aRemovedContainerClosesItsStepOnceAndAParkedOneIsPresent 13
  GatewayFuzz.EveryBridgeRouteBodyIsDeniedOrAcknowledged 12
  TagScripts.CodexAndCursorGetTheirOwnForms 12
  quillmar_companion_e2e_tests_apart 12
  HttpServer.SeededRandomRequestsAreAllAnsweredOrClosed 12
  JanitorTest.onlyTheOwnersLabelledContainersAreTouchedAndAForcedCleanUpTakesThemAtOnce 12
  PodmanRestylerTest.TheRunningWorkerContainerIsAskedFirstAndOnlyAFailedExecFallsBack 12
  EmailWatcherDovecotTest.TellsAWrongPasswordOnceUntilASignInSucceeds 11
  quillmar_transport_avahi_tests 11
  RemotePodmanTest.ContainerLifeOnTheHost 11
  AgentDiscovery.ThePinnedProgramsAreFound 11
  JanitorTest.theReapersClocksFollowWhatItFindsAndNoEngineLeavesThemAlone 11
  HandoffAgentsTest.aCodexThatCannotStartRevertsToClaude 11
  TagScripts.TheTagCommandAndTheSessionHooks 10
  PiAdapterTest.ExtraVariablesLargeAnswersAndKilledRuns 10
  RealAgent.GeminiWithoutAKeyReportsTheErrorAndKeepsThePromptQueued 10
  ACPHarnessTest.anInstalledPresetRunsARealTextTurn 10
  BridgeRoadTest.aCallTheGatewayCannotAllowInTimeOrTrustIsDenied 10
  JanitorTest.theDiskJanitorIsSpacedAndCountsWhatItDeleted 10
  RealAgent.ApprovalThatAsksToAlwaysAllowPicksAllowAlways 10
)
